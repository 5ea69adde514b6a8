import { forwardRef, type InputHTMLAttributes } from "react";

import { cn } from "../lib/cn";

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  monospace?: boolean;
}

/** A one-line text field in the app's control style. */
export const TextInput = forwardRef<HTMLInputElement, TextInputProps>(function TextInput(
  { className, monospace, type = "text", ...props },
  ref,
) {
  return (
    <input
      ref={ref}
      type={type}
      className={cn(
        "h-7 rounded-control border border-border bg-control px-2.5 text-[13px] text-fg placeholder:text-subtle",
        "shadow-[inset_0_1px_1px_rgb(0_0_0/0.05)] focus-visible:border-brand focus-visible:outline-none",
        "focus-visible:ring-2 focus-visible:ring-brand-soft disabled:cursor-not-allowed disabled:opacity-50",
        monospace && "font-mono text-[12px]",
        className,
      )}
      {...props}
    />
  );
});
