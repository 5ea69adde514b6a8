import { useEffect, useRef } from "react";

/**
 * Calls `callback` whenever the window gains focus or the document becomes visible: the moments a
 * user may have changed something elsewhere (System Settings, another app). With a delay, a newer
 * trigger restarts it.
 */
export function useWindowActivity(callback: () => void, delayMs = 0, enabled = true): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    if (!enabled) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const trigger = () => {
      if (delayMs <= 0) {
        latest.current();
        return;
      }
      clearTimeout(timer);
      timer = setTimeout(() => latest.current(), delayMs);
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") trigger();
    };
    window.addEventListener("focus", trigger);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("focus", trigger);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [delayMs, enabled]);
}
