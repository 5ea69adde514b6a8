import type { HTMLAttributes } from "react";

import { cn } from "../lib/cn";

export type BadgeVariant = "default" | "secondary" | "destructive" | "success" | "warning" | "outline" | "ghost" | "link";

const VARIANTS: Record<BadgeVariant, string> = {
  default: "bg-brand text-brand-fg",
  secondary: "bg-selected text-fg",
  destructive: "bg-destructive-soft text-destructive",
  success: "bg-success-soft text-success",
  warning: "bg-warning-soft text-warning",
  outline: "border border-hairline text-fg",
  ghost: "text-muted",
  link: "text-brand underline-offset-2 hover:underline",
};

export interface StatusBadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
}

/** A small status label. */
export function StatusBadge({ variant = "default", className, ...props }: StatusBadgeProps) {
  return (
    <span
      data-variant={variant}
      className={cn(
        "inline-flex h-[18px] shrink-0 items-center gap-1 whitespace-nowrap rounded-full px-2 text-[11px] font-semibold leading-none",
        "[&_svg]:size-3",
        VARIANTS[variant],
        className,
      )}
      {...props}
    />
  );
}
