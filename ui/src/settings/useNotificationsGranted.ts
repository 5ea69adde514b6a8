import { useCallback, useEffect, useState } from "react";

import { ensureNotificationPermission, notificationPermissionGranted } from "../core/notifications";
import { useMountedRef } from "../hooks/useMountedRef";
import { useWindowActivity } from "../hooks/useWindowActivity";

export interface NotificationsGranted {
  granted: boolean;
  requesting: boolean;
  request(): void;
}

/** Whether clipboard notifications may be shown: read on mount, on focus and when visible. */
export function useNotificationsGranted(): NotificationsGranted {
  const mounted = useMountedRef();
  const [granted, setGranted] = useState(false);
  const [requesting, setRequesting] = useState(false);
  const refresh = useCallback(() => {
    notificationPermissionGranted().then((value) => {
      if (mounted.current) setGranted(value);
    });
  }, [mounted]);
  useEffect(refresh, [refresh]);
  useWindowActivity(refresh);
  const request = useCallback(() => {
    setRequesting(true);
    ensureNotificationPermission()
      .then(
        (value) => {
          if (mounted.current) setGranted(value);
        },
        () => undefined,
      )
      .finally(() => {
        if (mounted.current) setRequesting(false);
      });
  }, [mounted]);
  return { granted, requesting, request };
}
