import { useCallback, useEffect, useRef, useState } from "react";

import { core } from "../core/requests";
import type { InstallStatus } from "../core/types";
import { useCoreEvents } from "../hooks/useCoreEvents";
import { useMountedRef } from "../hooks/useMountedRef";
import { failuresFromStatus, installFailureOf } from "../models/models_model";
import { useInstallProgress, type InstallProgress } from "./useInstallProgress";
import { progressEventApplies, type ModelChoice, type ProgressEventFields } from "./wizard_model";

export interface ModelInstall extends InstallProgress {
  /** Installs the chosen model (nothing while an install of it runs). */
  run(): Promise<void>;
  /** Reads the install table again (nothing while the step is not open). */
  refresh(): void;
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
 * the install table, which is read when the step opens and then with each status poll
 * (`refresh`), or hears its progress events; it then shows the install's stage and progress, keeps
 * Install disabled, and tells how it ended: its failure as the core kept it, or its success. One
 * this page started ends with its own request's answer.
 */
export function useModelInstall(choice: ModelChoice, active: boolean, onInstalled: () => void): ModelInstall {
  const mounted = useMountedRef();
  const install = useInstallProgress(choice.provider);
  const { begin, apply, fail, succeed, end, reset, isInstalling } = install;
  // Showing an install that no request of this page waits for.
  const following = useRef(false);
  // This page's own install request is out: its answer, not the table, tells how it ends.
  const requesting = useRef(false);
  // Counts the installs this page stopped showing and the events it applied: a table read sent
  // before either is older than what the page shows, and is dropped (or not applied).
  const ended = useRef(0);
  const events = useRef(0);
  const latestInstalled = useRef(onInstalled);
  latestInstalled.current = onInstalled;
  const shownError = useRef(install.error);
  shownError.current = install.error;
  // Until the table answers, an Install pressed could only meet an install already running.
  const [checked, setChecked] = useState(false);
  const readRef = useRef<() => Promise<void>>(async () => undefined);

  useCoreEvents((payload) => {
    if (!active || !mounted.current || !progressEventApplies(payload.type, payload as ProgressEventFields, choice.provider, choice.id)) return;
    if (!isInstalling()) {
      // An install this page does not show yet, or a late event of one it showed end: the table
      // tells which.
      void readRef.current();
      return;
    }
    events.current += 1;
    apply(payload as ProgressEventFields);
  });

  useEffect(() => {
    if (!active) return;
    let stopped = false;
    setChecked(false);
    const read = async () => {
      const endedBefore = ended.current;
      const eventsBefore = events.current;
      let table: InstallStatus;
      try {
        table = await core.getInstallStatus(choice.provider);
      } catch {
        if (!stopped && mounted.current) setChecked(true);
        return;
      }
      if (stopped || !mounted.current) return;
      setChecked(true);
      if (ended.current !== endedBefore) return;
      const job = jobOf(table, choice.id);
      // This page's own install ends with its request's answer; a Qwen install raises no
      // progress events, so its table still tells the stage it is in.
      if (requesting.current && !job) return;
      if (job) {
        if (!isInstalling()) {
          begin();
          following.current = true;
        }
        // A job not yet in a stage says only that it waits; the step's own line says that.
        if (events.current === eventsBefore && typeof job.stage === "string" && job.stage) apply(job);
        return;
      }
      const failure = failuresFromStatus(table).get(choice.id) ?? null;
      if (following.current) {
        following.current = false;
        ended.current += 1;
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
    readRef.current = read;
    void read();
    return () => {
      stopped = true;
      readRef.current = async () => undefined;
    };
  }, [active, choice.provider, choice.id, mounted, begin, apply, fail, succeed, end, isInstalling]);

  // Another model chosen, or the step left: what was followed is no longer this step's.
  useEffect(
    () => () => {
      if (!following.current) return;
      following.current = false;
      ended.current += 1;
      reset();
    },
    [active, choice.id, reset],
  );

  const run = useCallback(async () => {
    if (isInstalling()) return;
    begin();
    requesting.current = true;
    try {
      await core.install(choice.provider, choice.id);
      if (!mounted.current) return;
      succeed();
      latestInstalled.current();
    } catch (cause) {
      if (mounted.current) fail(installFailureOf(cause, "Install failed. Please try again."));
    } finally {
      requesting.current = false;
      ended.current += 1;
      if (mounted.current) end();
    }
  }, [isInstalling, begin, choice.provider, choice.id, mounted, succeed, fail, end]);

  const refresh = useCallback(() => void readRef.current(), []);

  return { ...install, run, refresh, checked };
}
