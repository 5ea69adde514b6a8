import { useCallback, useEffect, useRef, useState } from "react";

import { core } from "../core/requests";
import type { CoreConfig, ModelsPageState, OnboardingStatus } from "../core/types";
import { useMountedRef } from "../hooks/useMountedRef";
import { readStoredFlag, storeValue } from "../lib/stored";

export const STATUS_POLL_MS = 3000;

/**
 * Set while the wizard is engaged and not finished. The page holds no state of its own beyond its
 * life (a tab reloaded, the window's page let go and made again), and setup that completed
 * meanwhile (an install that ended while no page showed it) still owes the done step.
 */
export const WIZARD_ENGAGED_KEY = "orvix.setupWizardEngaged";

const readEngaged = () => readStoredFlag(WIZARD_ENGAGED_KEY);
const writeEngaged = (on: boolean) => storeValue(WIZARD_ENGAGED_KEY, on ? "1" : null);

export interface LoadStatusOptions {
  /** Also load the configuration (default yes). */
  includeConfig?: boolean;
  /** Mark the first load as done afterwards (default no). */
  markLoaded?: boolean;
}

export interface WizardData {
  status: OnboardingStatus | null;
  firstLoadDone: boolean;
  config: CoreConfig | null;
  setConfig(config: CoreConfig): void;
  modelsPage: ModelsPageState | null;
  /** Set by every status that is not completed (also one an earlier page saw); cleared by `finish`. */
  engaged: boolean;
  finished: boolean;
  finish(): void;
  /** Stores a status fetched outside the loads (after a permission request). */
  acceptStatus(status: OnboardingStatus): void;
  loadStatus(options?: LoadStatusOptions): Promise<void>;
  loadConfig(): Promise<void>;
  loadModelsPage(): Promise<void>;
}

/**
 * What the wizard knows of the core: the onboarding status, the configuration and the models
 * page payload, each with an in-flight flag so that an overlapping load is skipped rather than
 * queued. Failed loads keep the last data; answers after unmount are dropped.
 */
export function useWizardData(): WizardData {
  const mounted = useMountedRef();
  const [status, setStatus] = useState<OnboardingStatus | null>(null);
  const [firstLoadDone, setFirstLoadDone] = useState(false);
  const [config, setConfigState] = useState<CoreConfig | null>(null);
  const [modelsPage, setModelsPage] = useState<ModelsPageState | null>(null);
  const [engaged, setEngaged] = useState(readEngaged);
  const engagedStored = useRef(false);
  const [finished, setFinished] = useState(false);
  const inFlight = useRef({ status: false, config: false, models: false });

  const loadConfig = useCallback(async () => {
    if (inFlight.current.config) return;
    inFlight.current.config = true;
    try {
      const next = await core.getConfig();
      if (mounted.current && next && typeof next === "object") setConfigState(next);
    } catch {
      // The last configuration stays.
    } finally {
      inFlight.current.config = false;
    }
  }, [mounted]);

  const loadModelsPage = useCallback(async () => {
    if (inFlight.current.models) return;
    inFlight.current.models = true;
    try {
      const next = await core.getModelsPageState();
      if (mounted.current && next && typeof next === "object") setModelsPage(next);
    } catch {
      // Only the size label is read from it; without it none is shown.
    } finally {
      inFlight.current.models = false;
    }
  }, [mounted]);

  const acceptStatus = useCallback((next: OnboardingStatus) => {
    if (!next || typeof next !== "object") return;
    // The poll brings the same status every 3 s: the wizard is drawn again only when it changes.
    setStatus((current) => (current !== null && JSON.stringify(current) === JSON.stringify(next) ? current : next));
    if (!next.completed) {
      setEngaged(true);
      setFinished(false);
      // Stored once per run, not with every poll.
      if (!engagedStored.current) engagedStored.current = writeEngaged(true);
    }
  }, []);

  const loadStatus = useCallback(
    async ({ includeConfig = true, markLoaded = false }: LoadStatusOptions = {}) => {
      if (!inFlight.current.status) {
        inFlight.current.status = true;
        try {
          const next = await core.getOnboardingStatus();
          if (!mounted.current) return;
          acceptStatus(next);
        } catch {
          if (!mounted.current) return;
        } finally {
          inFlight.current.status = false;
        }
      }
      if (includeConfig) await loadConfig();
      if (markLoaded && mounted.current) setFirstLoadDone(true);
    },
    [acceptStatus, loadConfig, mounted],
  );

  const setConfig = useCallback((next: CoreConfig) => {
    if (next && typeof next === "object") setConfigState(next);
  }, []);
  const finish = useCallback(() => {
    setFinished(true);
    engagedStored.current = false;
    writeEngaged(false);
  }, []);

  return {
    status,
    firstLoadDone,
    config,
    setConfig,
    modelsPage,
    engaged,
    finished,
    finish,
    acceptStatus,
    loadStatus,
    loadConfig,
    loadModelsPage,
  };
}

/**
 * Loads the status at once and then every 3 s while `active`, each time only when the document is
 * visible.
 */
export function useStatusPolling(active: boolean, poll: () => void): void {
  const latest = useRef(poll);
  latest.current = poll;
  useEffect(() => {
    if (!active) return;
    const tick = () => {
      if (document.visibilityState === "visible") latest.current();
    };
    tick();
    const timer = setInterval(tick, STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [active]);
}
