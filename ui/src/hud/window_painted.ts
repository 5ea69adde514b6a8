import { useEffect } from "react";

/** The web-view HUD window's message handler for the show the page has drawn. */
export const HUD_WINDOW_MESSAGE_HANDLER = "orvixHudWindow";

/**
 * Tells the web-view HUD window that the page has drawn a show's first snapshot: two animation
 * frames after the one that laid it out, by when that frame has reached the window. The window
 * shows nothing of itself until then, so its first frame on the screen is the show's own.
 */
export function useWindowShowPainted(active: boolean, answered: number | null) {
  useEffect(() => {
    if (!active || answered === null) return;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        try {
          window.webkit?.messageHandlers?.[HUD_WINDOW_MESSAGE_HANDLER]?.postMessage(
            JSON.stringify({ kind: "painted", show: answered }),
          );
        } catch {
          // Outside the window (a browser tab) nobody waits for it.
        }
      });
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [active, answered]);
}
