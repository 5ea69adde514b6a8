import { useId, type ReactNode } from "react";

import { cn } from "../lib/cn";

export interface SettingsRowProps {
  title: ReactNode;
  /** Optional muted text under the title. */
  description?: ReactNode;
  /** Extra classes for the description (for example the destructive colour for an error). */
  descriptionClassName?: string;
  /** Inline content after the title (for example a badge). */
  titleAccessory?: ReactNode;
  /** The right-hand control(s). */
  children?: ReactNode;
  disabled?: boolean;
  className?: string;
  /** Ids for the control's aria-labelledby / aria-describedby. */
  titleId?: string;
  descriptionId?: string;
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
  titleId,
  descriptionId,
}: SettingsRowProps) {
  const fallbackId = useId();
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
          <span id={titleId ?? `${fallbackId}-title`} className="text-[13px] font-semibold leading-tight">
            {title}
          </span>
          {titleAccessory}
        </div>
        {description !== undefined && description !== null && description !== "" && (
          <div
            id={descriptionId ?? `${fallbackId}-description`}
            className={cn("text-[12px] leading-snug text-muted", descriptionClassName)}
          >
            {description}
          </div>
        )}
      </div>
      {children !== undefined && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}
