import { useLayoutEffect, useRef, useState } from "react";

import { HUD_MESSAGE_LINE_HEIGHT, hudMessageFloor, linesInRoom } from "./error_fit";

export interface HudMessageProps {
  text: string;
  /** The sublabel's font size in px: the message starts there. */
  fontSize: number;
  /** The height it may take under the label, in px. */
  roomHeight: number;
  /** Changes whenever the pill's size does: the message is laid out anew. */
  roomKey: string;
  /** Whether the pill grows for a message that does not fit at the readable floor. */
  pillCanGrow: boolean;
}

/**
 * A message shown whole inside the pill: it wraps onto as many lines as its room holds, and a
 * message that does not fit there is set smaller, down to a floor, until it does (the native
 * panel grows for one that does not fit at its readable floor).
 */
export function HudMessage({ text, fontSize, roomHeight, roomKey, pillCanGrow }: HudMessageProps) {
  const ref = useRef<HTMLSpanElement>(null);
  const [size, setSize] = useState(fontSize);
  useLayoutEffect(() => setSize(fontSize), [text, fontSize, roomKey]);
  const lines = linesInRoom(roomHeight, size * HUD_MESSAGE_LINE_HEIGHT);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const overflows = element.scrollHeight > element.clientHeight + 1;
    const smaller = Math.round((size - 0.5) * 2) / 2;
    if (overflows && smaller >= hudMessageFloor(fontSize, pillCanGrow)) setSize(smaller);
  }, [size, text, fontSize, roomKey, pillCanGrow]);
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
        maxHeight: `${roomHeight}px`,
        overflowWrap: "anywhere",
      }}
      data-hud-sublabel=""
      data-hud-message-lines={lines}
    >
      {text}
    </span>
  );
}
