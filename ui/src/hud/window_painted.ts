import { useEffect } from "react";

/** The web-view HUD window's message handler for the show the page has drawn. */
export const HUD_WINDOW_MESSAGE_HANDLER = "orvixHudWindow";

/**
 * Calls `then` two animation frames after the one that lays out what is on the page now, by
 * when that frame has been drawn and has reached the window; the answer stops it.
 */
export function afterTwoFrames(then: () => void): () => void {
  let second = 0;
  const first = requestAnimationFrame(() => {
    second = requestAnimationFrame(then);
  });
  return () => {
    cancelAnimationFrame(first);
    cancelAnimationFrame(second);
  };
}

/**
 * Tells the web-view HUD window that the page has drawn a show's first snapshot. The window
 * shows nothing of itself until then, so its first frame on the screen is the show's own.
 */
export function useWindowShowPainted(active: boolean, answered: number | null) {
  useEffect(() => {
    if (!active || answered === null) return;
    return afterTwoFrames(() => {
      try {
        window.webkit?.messageHandlers?.[HUD_WINDOW_MESSAGE_HANDLER]?.postMessage(
          JSON.stringify({ kind: "painted", show: answered }),
        );
      } catch {
        // Outside the window (a browser tab) nobody waits for it.
      }
    });
  }, [active, answered]);
}
