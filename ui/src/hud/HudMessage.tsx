import { useLayoutEffect, useRef, useState } from "react";

/** Line height of the message, in ems: tight enough for two lines under the label in the pill. */
export const HUD_MESSAGE_LINE_HEIGHT = 1.1;
/** The smallest size a long message is set in, as a share of the sublabel's size. */
export const HUD_MESSAGE_MIN_SCALE = 0.66;

export interface HudMessageProps {
  text: string;
  /** The sublabel's font size in px: the message starts there, on at most two lines. */
  fontSize: number;
}

/**
 * A message shown whole inside the pill: it wraps onto two lines, and a message that does not
 * fit there is set smaller, with as many lines as the same height holds, until it does.
 */
export function HudMessage({ text, fontSize }: HudMessageProps) {
  const ref = useRef<HTMLSpanElement>(null);
  const [size, setSize] = useState(fontSize);
  useLayoutEffect(() => setSize(fontSize), [text, fontSize]);
  const lines = Math.max(2, Math.floor((2 * fontSize) / size + 0.01));
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const overflows = element.scrollHeight > element.clientHeight + 1;
    const smaller = Math.round((size - 0.5) * 2) / 2;
    if (overflows && smaller >= fontSize * HUD_MESSAGE_MIN_SCALE) setSize(smaller);
  }, [size, text, fontSize]);
  return (
    <span
      ref={ref}
      className="overflow-hidden text-[var(--hud-muted)]"
      style={{
        fontSize: size,
        lineHeight: HUD_MESSAGE_LINE_HEIGHT,
        display: "-webkit-box",
        WebkitBoxOrient: "vertical",
        WebkitLineClamp: lines,
        maxHeight: `${2 * fontSize * HUD_MESSAGE_LINE_HEIGHT}px`,
        overflowWrap: "anywhere",
      }}
      data-hud-sublabel=""
      data-hud-message-lines={lines}
    >
      {text}
    </span>
  );
}
