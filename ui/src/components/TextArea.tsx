import { forwardRef, type TextareaHTMLAttributes } from "react";

import { cn } from "../lib/cn";

/** A multi-line text field in the app's control style. */
export const TextArea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(function TextArea(
  { className, rows = 3, ...props },
  ref,
) {
  return (
    <textarea
      ref={ref}
      rows={rows}
      className={cn(
        "w-full resize-y rounded-control border border-border bg-control px-2.5 py-2 text-[13px] leading-snug text-fg",
        "placeholder:text-subtle shadow-[inset_0_1px_1px_rgb(0_0_0/0.05)] focus-visible:border-brand",
        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand-soft disabled:cursor-not-allowed disabled:opacity-50",
        className,
      )}
      {...props}
    />
  );
});
