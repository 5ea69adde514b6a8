// What the models screen derives from the core's payload and install tables: the active and
// shown provider, the card order, the progress of an install across its stages and its messages.
import { normalizeErrorText } from "../core/errors";
import type { InstallJob, InstallStatus, SttProvider } from "../core/types";

export type ProviderFilter = "all" | SttProvider;

export interface ModelEntry {
  id: string;
  displayName: string;
  notes: string | null;
  installed: boolean;
  installSource: string;
  canDelete?: boolean;
  sizeBytes?: number | null;
  sizeLabel: string;
  speedRating: unknown;
  accuracyRating: unknown;
  providerId: SttProvider;
}

export interface RuntimePart {
  available: boolean;
  path: string | null;
}

export interface ProviderSummary {
  id: SttProvider;
  label: string;
  modelsDir: string;
  language: { code: string; label: string; lockedByModelHint: boolean };
  runtime: { available: boolean; binary: RuntimePart; model: RuntimePart };
}

export interface ModelsPayload {
  activeProviderId: SttProvider | null;
  activeModelId: string;
  modelsDir: string;
  language: { code: string; label: string; lockedByModelHint: boolean } | null;
  providers: ProviderSummary[];
  models: ModelEntry[];
}

/** One install as the screen shows it: progress in percent over all its stages. */
export interface JobView {
  stage: string | null;
  progress: number;
  message: string;
}

export const PROVIDER_LABELS: Record<SttProvider, string> = { whisper: "Whisper", parakeet: "Parakeet", qwen: "Qwen" };
export const PROVIDERS: readonly SttProvider[] = ["whisper", "parakeet", "qwen"];

export const LANGUAGE_OPTIONS = [
  { id: "auto", label: "Auto-detect" },
  { id: "en", label: "English" },
  { id: "ko", label: "Korean" },
  { id: "ja", label: "Japanese" },
  { id: "zh", label: "Chinese" },
  { id: "fr", label: "French" },
  { id: "de", label: "German" },
  { id: "es", label: "Spanish" },
] as const;

const RANKS: Record<string, number> = {
  "large-v3-turbo": 0,
  "mlx-community/Qwen3-ASR-1.7B-8bit": 1,
  "distil-large-v3": 2,
  "parakeet-tdt-0.6b-v3-int8": 3,
  "sense-voice-zh-en-ja-ko-yue-int8-2025-09-09": 4,
  "small.en": 5,
  "parakeet-tdt-0.6b-v2-int8": 6,
  "base.en": 7,
  tiny: 8,
};

export function modelRank(id: string): number {
  return RANKS[id] ?? 999;
}

// ---- reading the payload -------------------------------------------------------------------

const text = (value: unknown, fallback = ""): string => (typeof value === "string" ? value : fallback);
const record = (value: unknown): Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export function asProvider(value: unknown): SttProvider {
  return value === "parakeet" || value === "qwen" ? value : "whisper";
}

/** The engine a model id belongs to, by its prefix. */
export function providerOfModelId(modelId: string): SttProvider {
  const id = modelId.toLowerCase();
  if (id.startsWith("mlx-community/qwen3-asr") || id.startsWith("qwen3-asr")) return "qwen";
  if (id.startsWith("parakeet") || id.startsWith("sense-voice")) return "parakeet";
  return "whisper";
}

function runtimePart(value: unknown): RuntimePart {
  const part = record(value);
  const path = text(part.path).trim();
  return { available: part.available === true, path: path || null };
}

function languageOf(value: unknown): ModelsPayload["language"] {
  const language = record(value);
  if (typeof language.code !== "string") return null;
  return { code: language.code, label: text(language.label), lockedByModelHint: Boolean(language.lockedByModelHint) };
}

/** The payload as the screen reads it; missing parts become empty ones. */
export function readModelsPayload(raw: unknown): ModelsPayload {
  const payload = record(raw);
  const providers = (Array.isArray(payload.providers) ? payload.providers : []).map((value): ProviderSummary => {
    const provider = record(value);
    const runtime = record(provider.runtime);
    return {
      id: asProvider(provider.id),
      label: text(provider.label),
      modelsDir: text(provider.modelsDir),
      language: languageOf(provider.language) ?? { code: "auto", label: "", lockedByModelHint: false },
      runtime: { available: runtime.available === true, binary: runtimePart(runtime.binary), model: runtimePart(runtime.model) },
    };
  });
  const models = (Array.isArray(payload.models) ? payload.models : []).map((value): ModelEntry => {
    const model = record(value);
    const notes = model.notes ?? model.note;
    return {
      id: text(model.id),
      displayName: text(model.displayName, text(model.id)),
      notes: typeof notes === "string" && notes.trim() ? notes : null,
      installed: model.installed === true,
      installSource: text(model.installSource),
      canDelete: typeof model.canDelete === "boolean" ? model.canDelete : undefined,
      sizeBytes: typeof model.sizeBytes === "number" ? model.sizeBytes : null,
      sizeLabel: text(model.sizeLabel),
      speedRating: model.speedRating,
      accuracyRating: model.accuracyRating,
      providerId: asProvider(model.providerId),
    };
  });
  const active = payload.activeProviderId;
  return {
    activeProviderId: active === "whisper" || active === "parakeet" || active === "qwen" ? active : null,
    activeModelId: text(payload.activeModelId),
    modelsDir: text(payload.modelsDir),
    language: languageOf(payload.language),
    providers,
    models,
  };
}

// ---- derived values ------------------------------------------------------------------------

export function activeProviderOf(payload: ModelsPayload): SttProvider {
  return payload.activeProviderId ?? providerOfModelId(payload.activeModelId);
}

export function providerSummary(payload: ModelsPayload, id: SttProvider): ProviderSummary | undefined {
  return payload.providers.find((provider) => provider.id === id);
}

/** The engine the dictation falls back to when the managed Qwen setup goes. */
export function fallbackEngine(payload: ModelsPayload): string | null {
  if (providerSummary(payload, "whisper")?.runtime.available) return "Whisper";
  if (providerSummary(payload, "parakeet")?.runtime.available) return "Parakeet";
  return null;
}

export function managedSetupPresent(payload: ModelsPayload, panel: SttProvider): boolean {
  if (panel !== "qwen") return false;
  const runtime = providerSummary(payload, "qwen")?.runtime;
  return Boolean(runtime?.binary.available || runtime?.model.available);
}

/** The Qwen model a repair reinstalls. */
export function repairModel(payload: ModelsPayload): ModelEntry | null {
  const qwen = payload.models.filter((model) => model.providerId === "qwen");
  return (
    qwen.find((model) => model.id === payload.activeModelId) ??
    qwen.find((model) => model.installed) ??
    qwen[0] ??
    null
  );
}

export function shownLanguage(payload: ModelsPayload, active: SttProvider): ModelsPayload["language"] {
  return providerSummary(payload, active)?.language ?? payload.language;
}

/** Whether a model's card offers deleting it (the active Qwen model never). */
export function canDeleteModel(model: ModelEntry, activeModelId: string): boolean {
  const deletable = model.canDelete ?? (model.installed && model.installSource === "downloaded");
  return deletable && !(model.providerId === "qwen" && model.id === activeModelId && model.installed);
}

export function ratingDots(rating: unknown): number {
  if (typeof rating !== "number" || !Number.isFinite(rating)) return 0;
  return Math.round(Math.min(5, Math.max(0, rating)));
}

// ---- card order ----------------------------------------------------------------------------

/** Megabytes from a label such as "~1.5 GB", "465 MB" or "900 KB"; 0 when there is none. */
export function parseSizeLabelMb(label: string): number {
  const match = /^\s*~?\s*(\d+(?:\.\d+)?)\s*(GB|MB|KB)\b/i.exec(label ?? "");
  if (!match) return 0;
  const value = Number(match[1]);
  const unit = match[2].toUpperCase();
  return unit === "GB" ? value * 1024 : unit === "KB" ? value / 1024 : value;
}

export function modelSizeMb(model: Pick<ModelEntry, "sizeBytes" | "sizeLabel">): number {
  if (typeof model.sizeBytes === "number" && Number.isFinite(model.sizeBytes)) return model.sizeBytes / 1048576;
  return parseSizeLabelMb(model.sizeLabel);
}

const numeric = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const collator = new Intl.Collator();

/** The card order: the active model, then by rank, installed, ratings, size and name. */
export function compareModels(a: ModelEntry, b: ModelEntry, activeModelId: string): number {
  const aActive = a.id === activeModelId;
  const bActive = b.id === activeModelId;
  if (aActive !== bActive) return aActive ? -1 : 1;
  const rank = modelRank(a.id) - modelRank(b.id);
  if (rank !== 0) return rank;
  if (a.installed !== b.installed) return a.installed ? -1 : 1;
  const accuracy = numeric(b.accuracyRating) - numeric(a.accuracyRating);
  if (accuracy !== 0) return accuracy;
  const speed = numeric(b.speedRating) - numeric(a.speedRating);
  if (speed !== 0) return speed;
  const size = modelSizeMb(b) - modelSizeMb(a);
  if (Math.abs(size) >= 1) return size;
  return collator.compare(a.displayName, b.displayName);
}

// ---- install progress ----------------------------------------------------------------------

const STAGE_WEIGHTS: Record<string, [number, number]> = {
  binary: [0, 0.18],
  model: [18, 0.82],
  runtime_download: [0, 0.28],
  runtime_extract: [28, 0.12],
  venv: [40, 0.15],
  pip: [55, 0.2],
  model_download: [75, 0.2],
  prewarm: [95, 0.05],
};

/** The overall percent of an install from its stage and the stage's own percent. */
export function modelsStageProgress(stage: string | null | undefined, stagePercent: number): number {
  const [base, weight] = STAGE_WEIGHTS[stage ?? ""] ?? [0, 1];
  return base + stagePercent * weight;
}

const QWEN_STAGE_TEXT: Record<string, string> = {
  runtime_download: "downloading managed Python…",
  runtime_extract: "extracting runtime…",
  venv: "creating environment…",
  pip: "installing packages…",
  model_download: "downloading model…",
  prewarm: "warming up…",
};
const STAGE_TEXT: Record<string, string> = { binary: "downloading runtime…", model: "downloading model…" };

/** The line shown for an install at a stage and the stage's percent. */
export function stageMessage(
  provider: SttProvider,
  stage: string | null | undefined,
  stagePercent: number,
  message?: string | null,
): string {
  const label = PROVIDER_LABELS[provider];
  const p = Math.round(stagePercent);
  const known = (provider === "qwen" && stage ? QWEN_STAGE_TEXT[stage] : undefined) ?? (stage ? STAGE_TEXT[stage] : undefined);
  if (known) return `${label}: ${known} ${p}%`;
  if (message && message.trim()) return message;
  return `${label}: ${stage || "install"} ${p}%`;
}

const clampPercent = (fraction: unknown) => {
  const value = typeof fraction === "number" && Number.isFinite(fraction) ? fraction * 100 : 0;
  return Math.min(100, Math.max(0, value));
};

function jobView(provider: SttProvider, job: Partial<InstallJob>): JobView {
  const stage = typeof job.stage === "string" && job.stage ? job.stage.toLowerCase() : null;
  const percent = clampPercent(job.progress);
  return { stage, progress: modelsStageProgress(stage, percent), message: stageMessage(provider, stage, percent, job.message) };
}

/** A provider's jobs from its install table. */
export function jobsFromStatus(provider: SttProvider, status: Partial<InstallStatus> | null): Map<string, JobView> {
  const jobs = new Map<string, JobView>();
  for (const job of Array.isArray(status?.jobs) ? status.jobs : []) {
    const id = typeof job?.modelId === "string" ? job.modelId.trim() : "";
    if (id) jobs.set(id, jobView(provider, job));
  }
  const own = typeof status?.modelId === "string" ? status.modelId.trim() : "";
  if (jobs.size === 0 && status?.busy === true && own) jobs.set(own, jobView(provider, status));
  return jobs;
}

/** A provider's models whose last install failed, with that failure in words, from its install
 * table: what a page loaded after the failure shows. */
export function failuresFromStatus(status: Partial<InstallStatus> | null): Map<string, string> {
  const failures = new Map<string, string>();
  for (const entry of Array.isArray(status?.failed) ? status.failed : []) {
    const id = typeof entry?.modelId === "string" ? entry.modelId.trim() : "";
    if (id && typeof entry.message === "string") {
      failures.set(id, installFailureOf(entry.message));
    }
  }
  return failures;
}

/** The polled jobs, except where a progress event already showed an install further on: a poll
 * answer can be older than the last event, and the shown progress must not fall back. */
export function mergePolledJobs(shown: ReadonlyMap<string, JobView>, polled: Map<string, JobView>): Map<string, JobView> {
  for (const [id, job] of polled) {
    const current = shown.get(id);
    if (current && current.progress > job.progress) polled.set(id, current);
  }
  return polled;
}

export interface ProgressEvent {
  modelId?: unknown;
  stage?: unknown;
  progress?: unknown;
  message?: unknown;
}

export function providerOfEvent(type: string): SttProvider {
  return type === "parakeet_progress" ? "parakeet" : type === "qwen_progress" ? "qwen" : "whisper";
}

/** A provider's jobs after one progress event; progress only rises, by 0.1 or more. */
export function applyProgressEvent(
  provider: SttProvider,
  jobs: ReadonlyMap<string, JobView>,
  event: ProgressEvent,
): { jobs: Map<string, JobView>; modelId: string } {
  const given = typeof event.modelId === "string" ? event.modelId.trim() : "";
  const modelId = given || jobs.keys().next().value || "installing";
  const previous = jobs.get(modelId);
  const view = jobView(provider, {
    stage: typeof event.stage === "string" ? event.stage : null,
    progress: typeof event.progress === "number" ? event.progress : null,
    message: typeof event.message === "string" ? event.message : null,
  });
  const before = previous?.progress ?? 0;
  const progress = view.progress >= before + 0.1 ? view.progress : before;
  const next = new Map(jobs);
  next.set(modelId, { ...view, progress });
  return { jobs: next, modelId };
}

// ---- install failures ----------------------------------------------------------------------

/** What a mismatched download says instead of its two digests (the core's log keeps those). */
export const DOWNLOAD_MISMATCH_TEXT = "The downloaded file did not match. Try again.";

/** An HTTP status in a download failure: the Whisper installer's "server returned HTTP 404 Not
 * Found", the Parakeet installer's "Failed to download model: 404 Not Found". */
const HTTP_STATUS = /server returned HTTP (\d{3})\b|Failed to download \w+: (\d{3})\b/;

function statusSentence(status: number): string {
  if (status === 404) return "The file was not found on the server (HTTP 404). Try again later, or check for an Orvix update.";
  if (status >= 500) return `The server could not send the file (HTTP ${status}). Try again later.`;
  return `The server refused the download (HTTP ${status}). Try again later.`;
}

/** Download failures in the words of the installers and of the HTTP client, and what each one
 * says instead: what happened and what to do. An HTTP status decides first, then the first of
 * these that fits. */
const DOWNLOAD_FAILURES: ReadonlyArray<readonly [RegExp, string]> = [
  [/checksum mismatch: expected [0-9a-f]+, received [0-9a-f]+|does not match its SHA-256 digest/i, DOWNLOAD_MISMATCH_TEXT],
  [/unexpected download size: expected \d+, received \d+/i, "The server offered a file of the wrong size. Try again later."],
  [
    /incomplete download: expected \d+, received \d+|transfer closed with|Connection reset|Recv failure|Send failure|Connection died|Empty reply from server/i,
    "The download broke off before the whole file arrived. Check your internet connection and try again.",
  ],
  [/No space left on device|os error 28\)|Disk full/i, "There is not enough free disk space for the download. Free some space and try again."],
  [
    /Could not resolve|Couldn't resolve|Failed to connect to|Couldn't connect to server|Connection refused|Network is unreachable|No route to host/i,
    "Could not reach the server. Check your internet connection and try again.",
  ],
  [/timed out|Timeout was reached|Operation too slow/i, "The server stopped answering. Check your internet connection and try again."],
  [/SSL|TLS|certificate/, "Could not make a secure connection to the server. Check your internet connection and try again."],
];

/** A failed install's error in words: the core's text (or, without one, `fallback`) as
 * installFailureText says it. */
export function installFailureOf(cause: unknown, fallback = "Install failed."): string {
  return installFailureText(normalizeErrorText(cause, fallback));
}

/** The line shown for a failed install, on a model card and in the setup wizard: a download that
 * failed says what happened and what to do (the core's log keeps the details it reported); any
 * other failure is shown as the core gave it. */
export function installFailureText(raw: string): string {
  const status = HTTP_STATUS.exec(raw);
  if (status) return statusSentence(Number(status[1] ?? status[2]));
  for (const [pattern, sentence] of DOWNLOAD_FAILURES) {
    if (pattern.test(raw)) return sentence;
  }
  return raw;
}
