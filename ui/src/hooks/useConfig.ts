import { useCallback, useEffect, useRef, useState } from "react";

import { errorMessage } from "../core/errors";
import { CONFIG_CHANGED_EVENT } from "../core/events";
import { core } from "../core/requests";
import type { CoreConfig } from "../core/types";

export interface ConfigState {
  /** The last configuration the core gave (or a setter returned); null until the first. */
  config: CoreConfig | null;
  /** The last load's failure text; cleared by a successful load. */
  error: string | null;
  /** Loads the configuration again; overlapping loads are skipped. */
  reload: () => Promise<void>;
  /** Stores a configuration a setter returned, or changes the shown one (optimistic updates). */
  setConfig: (next: CoreConfig | ((current: CoreConfig | null) => CoreConfig | null)) => void;
}

/**
 * The configuration for a screen: loaded on mount and again on every `orvix-config-changed`.
 * Answers that arrive after unmount are dropped.
 */
export function useConfig(load: () => Promise<CoreConfig> = core.getConfig): ConfigState {
  const [config, setConfig] = useState<CoreConfig | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  const inFlight = useRef(false);

  const reload = useCallback(async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    try {
      const next = await load();
      if (!mounted.current) return;
      setConfig(next);
      setError(null);
    } catch (cause) {
      if (mounted.current) setError(errorMessage(cause));
    } finally {
      inFlight.current = false;
    }
  }, [load]);

  useEffect(() => {
    mounted.current = true;
    void reload();
    const onChanged = () => void reload();
    window.addEventListener(CONFIG_CHANGED_EVENT, onChanged);
    return () => {
      mounted.current = false;
      window.removeEventListener(CONFIG_CHANGED_EVENT, onChanged);
    };
  }, [reload]);

  return { config, error, reload, setConfig };
}
