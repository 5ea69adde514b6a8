import { useEffect, useRef } from "react";

import { subscribeCoreEvents as pageSubscribe, type CoreEventHandler } from "../core/bridge";

/**
 * Subscribes `handler` to the core event while the component is mounted. The latest handler is
 * called (no resubscription when it changes); a subscription that resolves after unmount is
 * dropped at once; a failed subscription is ignored (screens then rely on their reloads).
 */
export function useCoreEvents(
  handler: CoreEventHandler,
  subscribe: (handler: CoreEventHandler) => Promise<() => void> = pageSubscribe,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let active = true;
    let unsubscribe: (() => void) | null = null;
    subscribe((payload) => {
      if (active) latest.current(payload);
    }).then(
      (stop) => {
        if (active) unsubscribe = stop;
        else stop();
      },
      () => undefined,
    );
    return () => {
      active = false;
      unsubscribe?.();
    };
  }, [subscribe]);
}
