import { useCallback, useEffect, useState } from "react";

import { CONFIG_CHANGED_EVENT } from "../core/events";
import { core } from "../core/requests";
import type { CoreConfig } from "../core/types";
import { useMountedRef } from "../hooks/useMountedRef";
import { CONFIG_RETRY_MS, configErrorText } from "./settings_model";

export interface SettingsConfig {
  config: CoreConfig | null;
  /** Why the last attempt failed (mapped), until one succeeds. */
  error: string | null;
  /** Raised by every retry; the account status reloads with it. */
  retryCount: number;
  retryNow(): void;
  /** Stores a configuration a request returned, or changes the shown one at once. */
  update(change: CoreConfig | ((current: CoreConfig) => CoreConfig)): void;
}

/**
 * The settings screen's configuration: `ping`, then `get_config`, retried every 1.2 s without end
 * until the core answers (the window can open before the core has finished starting). A newer
 * attempt or unmounting cancels the timer and drops late answers. `orvix-config-changed` reloads
 * it (failures ignored).
 */
export function useSettingsConfig(): SettingsConfig {
  const [config, setConfig] = useState<CoreConfig | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [retryCount, setRetryCount] = useState(0);
  const mounted = useMountedRef();

  useEffect(() => {
    let current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    (async () => {
      try {
        const alive = await core.ping();
        if (!alive) throw new Error("Core is unavailable.");
        const next = await core.getConfig();
        if (!current) return;
        setConfig(next);
        setError(null);
      } catch (cause) {
        if (!current) return;
        setError(configErrorText(cause));
        timer = setTimeout(() => setRetryCount((n) => n + 1), CONFIG_RETRY_MS);
      }
    })();
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [retryCount]);

  useEffect(() => {
    const reload = () => {
      core.getConfig().then(
        (next) => {
          if (mounted.current && next && typeof next === "object") setConfig(next);
        },
        () => undefined,
      );
    };
    window.addEventListener(CONFIG_CHANGED_EVENT, reload);
    return () => window.removeEventListener(CONFIG_CHANGED_EVENT, reload);
  }, [mounted]);

  const retryNow = useCallback(() => setRetryCount((n) => n + 1), []);
  const update = useCallback((change: CoreConfig | ((current: CoreConfig) => CoreConfig)) => {
    setConfig((current) => {
      if (typeof change === "function") return current ? change(current) : current;
      return change && typeof change === "object" ? change : current;
    });
  }, []);

  return { config, error, retryCount, retryNow, update };
}
