import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

import { cn } from "../lib/cn";

export interface EmptyStateProps {
  icon?: LucideIcon;
  title: ReactNode;
  text?: ReactNode;
  /** Buttons or links under the text. */
  children?: ReactNode;
  /** The title's element; a paragraph unless the empty state stands for a whole screen. */
  titleAs?: "p" | "h1" | "h2" | "h3";
  className?: string;
}

/** A calm, centred message for a pane or group with nothing to show. */
export function EmptyState({ icon: Icon, title, text, children, titleAs: Title = "p", className }: EmptyStateProps) {
  return (
    <div className={cn("flex flex-col items-center justify-center gap-3 px-6 py-10 text-center", className)}>
      {Icon && (
        <div className="flex size-12 items-center justify-center rounded-[14px] border border-border bg-panel-muted text-muted">
          <Icon className="size-[22px]" strokeWidth={1.6} aria-hidden />
        </div>
      )}
      <div className="flex max-w-[360px] flex-col gap-1">
        <Title className="m-0 text-[14px] font-semibold">{title}</Title>
        {text && <p className="text-[12.5px] leading-snug text-muted">{text}</p>}
      </div>
      {children && <div className="mt-1 flex items-center gap-2">{children}</div>}
    </div>
  );
}
