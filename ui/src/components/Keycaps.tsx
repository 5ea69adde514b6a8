import { Fragment } from "react";

import { cn } from "../lib/cn";

export interface KeycapsProps {
  labels: readonly string[];
  /** Shown as plain muted text when there are no labels. */
  emptyLabel?: string;
  /** "compact" keycaps are 24 px high, "regular" 32 px. */
  size?: "compact" | "regular";
  className?: string;
}

/** Labels drawn as keycaps separated by a small "+"; the whole text is there for screen readers. */
export function Keycaps({ labels, emptyLabel = "Unassigned", size = "compact", className }: KeycapsProps) {
  if (labels.length === 0) {
    return <span className={cn("text-[12px] text-muted", className)}>{emptyLabel}</span>;
  }
  const text = labels.join(" + ");
  return (
    <span className={cn("inline-flex items-center gap-1", className)} data-keycaps="">
      <span className="sr-only">{text}</span>
      <span aria-hidden className="inline-flex items-center gap-1">
        {labels.map((label, index) => (
          <Fragment key={`${label}-${index}`}>
            {index > 0 && <span className="text-[11px] text-subtle">+</span>}
            <kbd
              className={cn(
                "inline-flex items-center justify-center rounded-[6px] border border-border bg-control font-sans font-medium text-fg",
                "shadow-[0_1px_0_var(--hairline)]",
                size === "compact" ? "h-6 min-w-6 px-1.5 text-[0.72rem]" : "h-8 min-w-8 px-2.5 text-[0.85rem]",
              )}
            >
              {label}
            </kbd>
          </Fragment>
        ))}
      </span>
    </span>
  );
}
