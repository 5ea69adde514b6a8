import { useCallback, useEffect, useState } from "react";

import { core } from "../core/requests";
import type { DiagnosticsSnapshot } from "../core/types";
import { useMountedRef } from "../hooks/useMountedRef";
import { useWindowActivity } from "../hooks/useWindowActivity";

/** Whether a snapshot says a permission dictation needs is missing. */
export function permissionsNeedAction(snapshot: Pick<DiagnosticsSnapshot, "permissions"> | null): boolean {
  const p = snapshot?.permissions;
  if (!p) return false;
  return p.microphone === false || p.accessibility === false || p.inputMonitoring === false;
}

/**
 * The frame's permission check: the diagnostics snapshot on mount, on every window focus and when
 * the document becomes visible; a failed request keeps the last snapshot.
 */
export function usePermissionsNeedAction(load: () => Promise<DiagnosticsSnapshot> = core.getDiagnosticsSnapshot): boolean {
  const [snapshot, setSnapshot] = useState<DiagnosticsSnapshot | null>(null);
  const mounted = useMountedRef();
  const refresh = useCallback(() => {
    load().then(
      (next) => {
        if (mounted.current && next && typeof next === "object") setSnapshot(next);
      },
      () => undefined,
    );
  }, [load, mounted]);
  useEffect(refresh, [refresh]);
  useWindowActivity(refresh);
  return permissionsNeedAction(snapshot);
}
