// The drop-down's code (Radix Select and its positioning) is most of a screen's weight, so it
// comes in a chunk of its own after the first paint. Until it is there the same trigger is drawn
// as a plain button; a click on it opens the menu once the code has arrived.
import { ChevronDown } from "lucide-react";
import { useState } from "react";

import { cn } from "../lib/cn";
import { deferred, useDeferred } from "../lib/deferred";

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

export const SELECT_TRIGGER_CLASS = cn(
  "inline-flex h-7 max-w-full items-center justify-between gap-2 rounded-control border border-border bg-control px-2.5",
  "text-left text-[13px] text-fg shadow-[0_1px_1px_rgb(0_0_0/0.06)] hover:bg-control-hover",
  "disabled:cursor-not-allowed disabled:opacity-50 data-[placeholder]:text-muted",
);

const selectMenu = deferred(() => import("./SelectMenu").then((m) => m.SelectMenu));

/** Loads the drop-down's code (once). */
export const loadSelectMenu = () => selectMenu.load();

/** A drop-down choice of {id, label} options. */
export function Select(props: SelectProps) {
  const Loaded = useDeferred(selectMenu);
  const [clicked, setClicked] = useState(false);
  if (Loaded) return <Loaded {...props} defaultOpen={clicked} />;

  const { value, options, placeholder = "Select", disabled, width = 220, className, onValueChange: _, ...aria } = props;
  const label = options.find((option) => option.id === value)?.label;
  return (
    <button
      type="button"
      role="combobox"
      aria-expanded={false}
      aria-autocomplete="none"
      {...aria}
      disabled={disabled}
      data-placeholder={label === undefined ? "" : undefined}
      style={{ width }}
      className={cn(SELECT_TRIGGER_CLASS, className)}
      onClick={() => setClicked(true)}
    >
      <span className="min-w-0 truncate">{label ?? placeholder}</span>
      <ChevronDown className="size-3.5 shrink-0 text-muted" aria-hidden />
    </button>
  );
}
