import { Check, ChevronDown } from "lucide-react";
import { Select as SelectPrimitive } from "radix-ui";

import { cn } from "../lib/cn";
import { SELECT_TRIGGER_CLASS, type SelectProps } from "./Select";

/** The drop-down itself (Radix Select), loaded after the first paint; `defaultOpen` opens it at
 * once for a click that came before it was there. */
export function SelectMenu({
  value,
  options,
  onValueChange,
  placeholder = "Select",
  disabled,
  width = 220,
  className,
  defaultOpen,
  ...aria
}: SelectProps & { defaultOpen?: boolean }) {
  return (
    <SelectPrimitive.Root
      value={value ?? undefined}
      onValueChange={onValueChange}
      disabled={disabled}
      defaultOpen={defaultOpen}
    >
      <SelectPrimitive.Trigger {...aria} style={{ width }} className={cn(SELECT_TRIGGER_CLASS, className)}>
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
