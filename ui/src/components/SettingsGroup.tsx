import type { HTMLAttributes, ReactNode } from "react";

import { cn } from "../lib/cn";

export interface SettingsGroupProps extends Omit<HTMLAttributes<HTMLElement>, "title"> {
  /** Optional small title above the group. */
  title?: ReactNode;
  /** "list" separates its rows by hairlines; "panel" pads its content. */
  variant?: "list" | "panel";
  /** Optional footer text below the group. */
  footer?: ReactNode;
  /** Controls at the right of the title line (for example a count or an add button). */
  accessory?: ReactNode;
  /**
   * The group's tint without the blur of what lies behind it: for a group that grows with a list
   * and changes as the user types, where the blur would be drawn again over its whole area for
   * every key.
   */
  plain?: boolean;
}

/** A rounded group of settings rows, or a padded panel, with an optional title and footer. */
export function SettingsGroup({
  title,
  variant = "list",
  footer,
  accessory,
  plain = false,
  className,
  children,
  ...props
}: SettingsGroupProps) {
  return (
    <section className={cn("flex flex-col gap-1.5", className)} data-settings-group={variant} {...props}>
      {(title || accessory) && (
        <div className="flex min-h-5 items-end justify-between gap-3 px-1">
          {title && <h2 className="text-[12px] font-semibold tracking-[0.01em] text-muted">{title}</h2>}
          {accessory && <div className="flex items-center gap-2">{accessory}</div>}
        </div>
      )}
      <div
        className={cn(
          plain ? "surface-card" : "surface-group",
          "overflow-hidden rounded-card border border-border shadow-[0_1px_2px_var(--shadow-color)]",
          variant === "list" ? "divide-y divide-hairline" : "px-row-x py-row-y",
        )}
      >
        {children}
      </div>
      {footer && <p className="px-1 text-[11.5px] leading-snug text-muted">{footer}</p>}
    </section>
  );
}
