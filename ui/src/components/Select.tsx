import { Check, ChevronDown } from "lucide-react";
import { Select as SelectPrimitive } from "radix-ui";

import { cn } from "../lib/cn";

export interface SelectOption {
  id: string;
  label: string;
  disabled?: boolean;
}

export interface SelectProps {
  value: string | null | undefined;
  options: readonly SelectOption[];
  onValueChange?: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
  /** CSS width of the trigger; 220 px unless given. */
  width?: number | string;
  id?: string;
  "aria-label"?: string;
  "aria-labelledby"?: string;
  className?: string;
}

/** A drop-down choice of {id, label} options (Radix Select). */
export function Select({
  value,
  options,
  onValueChange,
  placeholder = "Select",
  disabled,
  width = 220,
  className,
  ...aria
}: SelectProps) {
  return (
    <SelectPrimitive.Root value={value ?? undefined} onValueChange={onValueChange} disabled={disabled}>
      <SelectPrimitive.Trigger
        {...aria}
        style={{ width }}
        className={cn(
          "inline-flex h-7 max-w-full items-center justify-between gap-2 rounded-control border border-border bg-control px-2.5",
          "text-left text-[13px] text-fg shadow-[0_1px_1px_rgb(0_0_0/0.06)] hover:bg-control-hover",
          "disabled:cursor-not-allowed disabled:opacity-50 data-[placeholder]:text-muted",
          className,
        )}
      >
        <span className="min-w-0 truncate">
          <SelectPrimitive.Value placeholder={placeholder} />
        </span>
        <SelectPrimitive.Icon asChild>
          <ChevronDown className="size-3.5 shrink-0 text-muted" aria-hidden />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content
          position="popper"
          sideOffset={4}
          className={cn(
            "z-50 max-h-[min(360px,var(--radix-select-content-available-height))] min-w-[var(--radix-select-trigger-width)] overflow-hidden",
            "rounded-[9px] border border-border bg-panel-strong p-1 text-fg shadow-[0_12px_32px_var(--shadow-color)] backdrop-blur-xl",
          )}
        >
          <SelectPrimitive.Viewport>
            {options.map((option) => (
              <SelectPrimitive.Item
                key={option.id}
                value={option.id}
                disabled={option.disabled}
                className={cn(
                  "relative flex h-7 select-none items-center rounded-[5px] pl-7 pr-3 text-[13px] outline-none",
                  "data-[highlighted]:bg-brand data-[highlighted]:text-brand-fg data-[disabled]:opacity-45",
                )}
              >
                <SelectPrimitive.ItemIndicator className="absolute left-2 inline-flex">
                  <Check className="size-3.5" aria-hidden />
                </SelectPrimitive.ItemIndicator>
                <SelectPrimitive.ItemText>{option.label}</SelectPrimitive.ItemText>
              </SelectPrimitive.Item>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}
