import { Progress } from "radix-ui";

import { cn } from "../lib/cn";

export interface ProgressBarProps {
  /** 0..100; values outside are held to the range. */
  value: number;
  /** Bar height in px; 8 unless given. */
  height?: number;
  className?: string;
  /** Ease width changes in CSS (default); off where the caller animates the value itself. */
  smooth?: boolean;
  "aria-label"?: string;
}

/** A determinate progress bar (Radix Progress). */
export function ProgressBar({ value, height = 8, className, smooth = true, ...aria }: ProgressBarProps) {
  const clamped = Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
  return (
    <Progress.Root
      value={clamped}
      max={100}
      {...aria}
      style={{ height }}
      className={cn("relative w-full overflow-hidden rounded-full bg-selected", className)}
    >
      <Progress.Indicator
        className={cn(
          "h-full rounded-full bg-brand",
          smooth && "transition-[width] duration-[var(--dur-slow)] ease-out motion-safe-transition",
        )}
        style={{ width: `${clamped}%` }}
      />
    </Progress.Root>
  );
}
