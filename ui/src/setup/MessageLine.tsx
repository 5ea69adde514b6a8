import { splitEllipsis } from "./wizard_model";

export interface MessageLineProps {
  message: string;
  /** Animate the ellipsis as one, two or three dots. */
  animating: boolean;
  dots: number;
}

/**
 * An install message: its text, the ellipsis as animated dots (or "…") and, at the right, what
 * followed the ellipsis (a percentage) in tabular figures. Nothing for an empty message.
 */
export function MessageLine({ message, animating, dots }: MessageLineProps) {
  if (!message) return null;
  const { leading, trailing, hasEllipsis } = splitEllipsis(message);
  const rest = trailing?.trimStart() ?? "";
  return (
    <p className="flex min-h-5 items-baseline justify-between gap-3 text-[12.5px]" data-message-line="">
      <span className="sr-only">{message}</span>
      <span aria-hidden className="min-w-0 truncate" data-leading="">
        {leading}
        {hasEllipsis && (
          <span className="inline-block w-[1.1em] text-left" data-ellipsis="">
            {animating ? ".".repeat(dots) : "…"}
          </span>
        )}
      </span>
      {rest && (
        <span aria-hidden className="shrink-0 tabular-nums text-muted" data-trailing="">
          {rest}
        </span>
      )}
    </p>
  );
}
