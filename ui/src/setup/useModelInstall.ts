import { useCallback, useEffect, useRef, useState } from "react";

import { normalizeErrorText } from "../core/errors";
import { core } from "../core/requests";
import type { InstallStatus } from "../core/types";
import { useCoreEvents } from "../hooks/useCoreEvents";
import { useMountedRef } from "../hooks/useMountedRef";
import { failuresFromStatus, installFailureText } from "../models/models_model";
import { useInstallProgress, type InstallProgress } from "./useInstallProgress";
import { progressEventApplies, type ModelChoice, type ProgressEventFields } from "./wizard_model";

export const INSTALL_TABLE_POLL_MS = 1500;

export interface ModelInstall extends InstallProgress {
  /** Installs the chosen model (nothing while an install of it runs). */
  run(): Promise<void>;
  /** Whether the core has told, since the step opened, if it installs the chosen model. */
  checked: boolean;
}

/** The chosen model's entry in its provider's install table, if it has one. */
function jobOf(table: InstallStatus | null | undefined, modelId: string) {
  const job = table?.jobs?.find((j) => j?.modelId === modelId);
  if (job) return job;
  return table?.busy === true && table.modelId === modelId ? table : null;
}


/**
 * The model step's install as the core runs it. The page may not have started it: a page loaded
 * while it runs (a hidden window's page let go and made again, a browser tab reloaded) finds it in
 * the install table, which is read when the step opens and every 1.5 s while it is open, or hears
 * its progress events; it then shows the install's stage and progress, keeps Install disabled, and
 * tells how it ended: its failure as the core kept it, or its success. One this page started ends
 * with its own request's answer.
 */
export function useModelInstall(choice: ModelChoice, active: boolean, onInstalled: () => void): ModelInstall {
  const mounted = useMountedRef();
  const install = useInstallProgress(choice.provider);
  const { begin, apply, fail, succeed, end, reset, isInstalling } = install;
  // Showing an install that no request of this page waits for.
  const following = useRef(false);
  const latestInstalled = useRef(onInstalled);
  latestInstalled.current = onInstalled;
  const shownError = useRef(install.error);
  shownError.current = install.error;
  // Until the table answers, an Install pressed could only meet an install already running.
  const [checked, setChecked] = useState(false);

  const follow = useCallback(
    (job: ProgressEventFields) => {
      if (!isInstalling()) {
        begin();
        following.current = true;
      }
      apply(job);
    },
    [isInstalling, begin, apply],
  );

  useCoreEvents((payload) => {
    if (!active || !mounted.current || !progressEventApplies(payload.type, payload as ProgressEventFields, choice.provider, choice.id)) return;
    follow(payload as ProgressEventFields);
  });

  useEffect(() => {
    if (!active) return;
    let stopped = false;
    setChecked(false);
    const read = async () => {
      let table: InstallStatus;
      try {
        table = await core.getInstallStatus(choice.provider);
      } catch {
        if (!stopped && mounted.current) setChecked(true);
        return;
      }
      if (stopped || !mounted.current) return;
      setChecked(true);
      const job = jobOf(table, choice.id);
      if (job) {
        follow(job);
        return;
      }
      const failure = failuresFromStatus(table).get(choice.id) ?? null;
      if (following.current) {
        following.current = false;
        if (failure) {
          fail(failure);
        } else {
          succeed();
          latestInstalled.current();
        }
        end();
      } else if (failure && !isInstalling() && shownError.current === null) {
        // It failed while no page showed it.
        fail(failure);
      }
    };
    void read();
    const timer = setInterval(() => void read(), INSTALL_TABLE_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [active, choice.provider, choice.id, mounted, follow, fail, succeed, end, isInstalling]);

  // Another model chosen, or the step left: what was followed is no longer this step's.
  useEffect(
    () => () => {
      if (!following.current) return;
      following.current = false;
      reset();
    },
    [active, choice.id, reset],
  );

  const run = useCallback(async () => {
    if (isInstalling()) return;
    begin();
    try {
      await core.install(choice.provider, choice.id);
      if (!mounted.current) return;
      succeed();
      latestInstalled.current();
    } catch (cause) {
      if (mounted.current) fail(installFailureText(normalizeErrorText(cause, "Install failed. Please try again.")));
    } finally {
      if (mounted.current) end();
    }
  }, [isInstalling, begin, choice.provider, choice.id, mounted, succeed, fail, end]);

  return { ...install, run, checked };
}
