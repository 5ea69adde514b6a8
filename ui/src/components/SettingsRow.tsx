import { useId, type ReactNode } from "react";

import { cn } from "../lib/cn";

export interface SettingsRowProps {
  title: ReactNode;
  /** Optional muted text under the title. */
  description?: ReactNode;
  /** Classes for the description in place of its muted colour (for example the destructive one for an error). */
  descriptionClassName?: string;
  /** Inline content after the title (for example a badge). */
  titleAccessory?: ReactNode;
  /** The right-hand control(s); a function gets the ids that label and describe them. */
  children?: ReactNode | ((ids: RowLabelIds) => ReactNode);
  disabled?: boolean;
  className?: string;
}

export interface RowLabelIds {
  /** For the control's aria-labelledby. */
  titleId: string;
  /** For the control's aria-describedby; undefined without a description. */
  descriptionId: string | undefined;
}

/** One settings row: title and description at the left, the control at the right. */
export function SettingsRow({
  title,
  description,
  descriptionClassName,
  titleAccessory,
  children,
  disabled = false,
  className,
}: SettingsRowProps) {
  const id = useId();
  const hasDescription = description !== undefined && description !== null && description !== "";
  const ids: RowLabelIds = { titleId: `${id}-title`, descriptionId: hasDescription ? `${id}-description` : undefined };
  return (
    <div
      className={cn(
        "flex min-h-11 items-center justify-between gap-4 px-row-x py-row-y",
        disabled && "opacity-55",
        className,
      )}
      aria-disabled={disabled || undefined}
      data-settings-row=""
    >
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex min-w-0 items-center gap-2">
          <span id={ids.titleId} className="text-[13px] font-semibold leading-tight">
            {title}
          </span>
          {titleAccessory}
        </div>
        {hasDescription && (
          <div
            id={ids.descriptionId}
            className={cn("text-[12px] leading-snug", descriptionClassName || "text-muted")}
          >
            {description}
          </div>
        )}
      </div>
      {children !== undefined && (
        <div className="flex shrink-0 items-center gap-2">{typeof children === "function" ? children(ids) : children}</div>
      )}
    </div>
  );
}
