// The models screen's state: the payload, the install jobs and errors per provider (from the
// polled install tables and the progress events), the status line, and every action.
import { useCallback, useEffect, useRef, useState } from "react";

import { normalizeErrorText } from "../core/errors";
import { core, type LanguageCode } from "../core/requests";
import type { SttProvider } from "../core/types";
import { useCoreEvents } from "../hooks/useCoreEvents";
import { useMountedRef } from "../hooks/useMountedRef";
import {
  activeProviderOf,
  applyProgressEvent,
  installFailureOf,
  failuresFromStatus,
  jobsFromStatus,
  mergePolledJobs,
  PROVIDER_LABELS,
  PROVIDERS,
  providerOfEvent,
  readModelsPayload,
  repairModel,
  type JobView,
  type ModelEntry,
  type ModelsPayload,
  type ProgressEvent,
} from "./models_model";

export const POLL_MS = 1500;

type PerProvider<T> = Record<SttProvider, T>;
const perProvider = <T>(make: () => T): PerProvider<T> => ({ whisper: make(), parakeet: make(), qwen: make() });

const LANGUAGE_SETTERS: PerProvider<(code: LanguageCode) => Promise<unknown>> = {
  whisper: core.setWhisperLanguage,
  parakeet: core.setParakeetLanguage,
  qwen: core.setQwenLanguage,
};
const REVEAL: PerProvider<() => Promise<unknown>> = {
  whisper: core.revealWhisperModelsDir,
  parakeet: core.revealParakeetModelsDir,
  qwen: core.revealQwenRuntimeDir,
};

/** The status line of a failed reveal whose failure has no text of its own. */
export const REVEAL_FAILED = "Could not show the folder.";

export interface ModelsPageState {
  payload: ModelsPayload | null;
  firstLoad: boolean;
  status: string | null;
  jobs: PerProvider<ReadonlyMap<string, JobView>>;
  errors: PerProvider<ReadonlyMap<string, string>>;
  busy(provider: SttProvider): boolean;
  load(): Promise<boolean>;
  install(model: ModelEntry): Promise<string | null>;
  select(model: ModelEntry): void;
  setLanguage(code: string): void;
  reveal(provider: SttProvider): void;
  clearDownloads(provider: SttProvider): Promise<void>;
  unloadQwen(): Promise<void>;
  repairQwen(): Promise<void>;
  deleteModel(model: ModelEntry): void;
}

export function useModelsPage(): ModelsPageState {
  const mounted = useMountedRef();
  const [payload, setPayload] = useState<ModelsPayload | null>(null);
  const [firstLoad, setFirstLoad] = useState(true);
  const [status, setStatus] = useState<string | null>(null);
  const [jobs, setJobs] = useState<PerProvider<ReadonlyMap<string, JobView>>>(() => perProvider(() => new Map()));
  const installsEnded = useRef(0);
  const [errors, setErrors] = useState<PerProvider<ReadonlyMap<string, string>>>(() => perProvider(() => new Map()));
  const wasBusy = useRef(perProvider(() => false));
  const lastActive = useRef<SttProvider>("whisper");
  const payloadRef = useRef<ModelsPayload | null>(null);
  const jobsRef = useRef(jobs);
  jobsRef.current = jobs;
  // Installs this screen has asked for and the core has not answered yet: a poll that comes
  // before the core lists such an install keeps its job on screen.
  const requested = useRef(perProvider(() => new Set<string>()));

  const load = useCallback(async () => {
    try {
      const next = readModelsPayload(await core.getModelsPageState());
      if (!mounted.current) return false;
      // A payload without the active provider is read with the one seen last.
      if (next.activeProviderId === null && next.activeModelId === "") next.activeProviderId = lastActive.current;
      lastActive.current = activeProviderOf(next);
      payloadRef.current = next;
      setPayload(next);
      return true;
    } catch {
      return false;
    }
  }, [mounted]);

  const dropErrors = useCallback((provider: SttProvider, ids: Iterable<string>) => {
    setErrors((current) => {
      const next = new Map(current[provider]);
      let changed = false;
      for (const id of ids) changed = next.delete(id) || changed;
      return changed ? { ...current, [provider]: next } : current;
    });
  }, []);

  const poll = useCallback(async () => {
    const ended = installsEnded.current;
    const answers = await Promise.allSettled(PROVIDERS.map((provider) => core.getInstallStatus(provider)));
    if (!mounted.current) return;
    // Answers read before an install ended would bring its job back and drop its error; the
    // install polls again itself once it has ended.
    if (installsEnded.current !== ended) return;
    let reload = false;
    const updates: Partial<PerProvider<Map<string, JobView>>> = {};
    answers.forEach((answer, index) => {
      if (answer.status !== "fulfilled") return;
      const provider = PROVIDERS[index];
      const next = mergePolledJobs(jobsRef.current[provider], jobsFromStatus(provider, answer.value as never));
      for (const id of requested.current[provider]) {
        const shown = jobsRef.current[provider].get(id);
        if (!next.has(id) && shown) next.set(id, shown);
      }
      updates[provider] = next;
      const busyNow = next.size > 0;
      if (wasBusy.current[provider] && !busyNow) reload = true;
      wasBusy.current[provider] = busyNow;
      dropErrors(provider, next.keys());
      // An install that failed while no page of this screen waited for it.
      const failures = failuresFromStatus(answer.value as never);
      for (const id of [...next.keys(), ...requested.current[provider]]) failures.delete(id);
      if (failures.size > 0) {
        setErrors((current) => {
          const shown = new Map(current[provider]);
          for (const [id, text] of failures) if (!shown.has(id)) shown.set(id, text);
          return shown.size === current[provider].size ? current : { ...current, [provider]: shown };
        });
      }
    });
    setJobs((current) => ({ ...current, ...updates }));
    if (reload) await load();
  }, [dropErrors, load, mounted]);

  useEffect(() => {
    void (async () => {
      await load();
      await poll();
      if (mounted.current) setFirstLoad(false);
    })();
    const timer = setInterval(() => void poll(), POLL_MS);
    return () => clearInterval(timer);
  }, [load, poll, mounted]);

  useCoreEvents((event) => {
    const type = typeof event.type === "string" ? event.type : "";
    if (type !== "whisper_progress" && type !== "parakeet_progress" && type !== "qwen_progress") return;
    const provider = providerOfEvent(type);
    const { jobs: next, modelId } = applyProgressEvent(provider, jobsRef.current[provider], event as ProgressEvent);
    jobsRef.current = { ...jobsRef.current, [provider]: next };
    setJobs((current) => ({ ...current, [provider]: next }));
    dropErrors(provider, [modelId]);
    wasBusy.current[provider] = true;
  });

  const setJob = (provider: SttProvider, id: string, job: JobView | null) =>
    setJobs((current) => {
      const next = new Map(current[provider]);
      if (job) next.set(id, job);
      else next.delete(id);
      jobsRef.current = { ...jobsRef.current, [provider]: next };
      return { ...current, [provider]: next };
    });

  /** Starts an install; resolves to its error text, or null when it succeeded or was running. */
  const install = async (model: ModelEntry): Promise<string | null> => {
    const provider = model.providerId;
    if (jobsRef.current[provider].has(model.id) || requested.current[provider].has(model.id)) return null;
    const label = PROVIDER_LABELS[provider];
    const message = provider === "qwen" ? "Preparing Qwen setup…" : `Preparing ${label} download…`;
    const preparing = { stage: null, progress: 0, message };
    jobsRef.current = { ...jobsRef.current, [provider]: new Map(jobsRef.current[provider]).set(model.id, preparing) };
    setJob(provider, model.id, preparing);
    dropErrors(provider, [model.id]);
    requested.current[provider].add(model.id);
    let failure: string | null = null;
    try {
      await core.install(provider, model.id);
      installsEnded.current += 1;
      requested.current[provider].delete(model.id);
      await load();
    } catch (cause) {
      installsEnded.current += 1;
      requested.current[provider].delete(model.id);
      failure = installFailureOf(cause);
      if (mounted.current) {
        setJob(provider, model.id, null);
        setErrors((current) => ({ ...current, [provider]: new Map(current[provider]).set(model.id, failure!) }));
      }
    } finally {
      await poll();
    }
    return failure;
  };

  const select = (model: ModelEntry) => {
    core.setActiveSttModel(model.id).then(
      () => load(),
      () => undefined,
    );
  };

  const setLanguage = (code: string) => {
    const current = payloadRef.current;
    if (!current) return;
    const active = activeProviderOf(current);
    const language = current.providers.find((p) => p.id === active)?.language ?? current.language;
    if (language?.lockedByModelHint) return;
    LANGUAGE_SETTERS[active](code as LanguageCode).then(
      () => load(),
      () => undefined,
    );
  };

  // The desktop may fail to show the folder: that is said in the status line, and a later reveal
  // that works takes the sentence away again.
  const revealFailure = useRef<string | null>(null);
  const reveal = (provider: SttProvider) => {
    REVEAL[provider]().then(
      () => {
        const stale = revealFailure.current;
        revealFailure.current = null;
        if (mounted.current && stale !== null) setStatus((current) => (current === stale ? null : current));
      },
      (cause) => {
        if (!mounted.current) return;
        const text = normalizeErrorText(cause, REVEAL_FAILED);
        revealFailure.current = text;
        setStatus(text);
      },
    );
  };

  const clearDownloads = async (provider: SttProvider) => {
    const qwen = provider === "qwen";
    setStatus(qwen ? "Deleting managed Qwen setup…" : "Clearing downloads…");
    try {
      await core.clearDownloads(provider);
      await load();
      if (mounted.current) setStatus(qwen ? "Managed Qwen setup moved to Trash." : "Downloads cleared.");
    } catch (cause) {
      if (mounted.current) setStatus(normalizeErrorText(cause, qwen ? "Delete failed." : "Clear failed."));
    }
  };

  const unloadQwen = async () => {
    setStatus("Stopping Qwen Python…");
    try {
      await core.unloadQwenRuntime();
      await load();
      if (mounted.current) setStatus("Qwen Python stopped. The next Qwen transcription will start it again.");
    } catch (cause) {
      if (mounted.current) setStatus(normalizeErrorText(cause, "Could not stop Qwen Python."));
    }
  };

  const repairQwen = async () => {
    const current = payloadRef.current;
    const model = current ? repairModel(current) : null;
    if (!current || !model) {
      setStatus("Could not find a Qwen model to repair.");
      return;
    }
    const reactivate = activeProviderOf(current) === "qwen" || current.activeModelId === model.id;
    try {
      setStatus("Repairing managed Qwen setup…");
      await core.unloadQwenRuntime().catch(() => undefined);
      await core.clearDownloads("qwen");
      await load();
      setStatus("Reinstalling managed Qwen setup…");
      const failure = await install(model);
      if (failure !== null) {
        if (mounted.current) setStatus(failure);
        return;
      }
      if (reactivate) await core.setActiveSttModel(model.id);
      await load();
      if (mounted.current) setStatus("Managed Qwen setup repaired.");
    } catch (cause) {
      if (mounted.current) setStatus(normalizeErrorText(cause, "Could not repair managed Qwen setup."));
    }
  };

  const deleteModel = (model: ModelEntry) => {
    core.deleteModel(model.providerId, model.id).then(
      () => load(),
      () => undefined,
    );
  };

  return {
    payload,
    firstLoad,
    status,
    jobs,
    errors,
    busy: (provider) => jobs[provider].size > 0,
    load,
    install,
    select,
    setLanguage,
    reveal,
    clearDownloads,
    unloadQwen,
    repairQwen,
    deleteModel,
  };
}
