// The settings screen's pure rules: the current model and its engine, the option lists of the
// model and microphone selects, the configuration loop's mapped texts, the account row and the
// update row.
import { normalizeErrorText } from "../core/errors";
import type { AgentLoginStatus, AudioInputDevice, CatalogModel, CoreConfig } from "../core/types";
import type { SelectOption } from "../components/Select";
import { notesBesideName } from "../lib/model_notes";

export const CONFIG_RETRY_MS = 1200;
export const DEFAULT_WHISPER_MODEL = "large-v3-turbo";
export const DEFAULT_QWEN_MODEL = "mlx-community/Qwen3-ASR-1.7B-8bit";
export const SYSTEM_DEFAULT_INPUT = "__default__";

export const HUD_SIZE_OPTIONS: readonly SelectOption[] = [
  { id: "small", label: "Small" },
  { id: "medium", label: "Medium" },
  { id: "large", label: "Large" },
];

export type Engine = "whisper" | "parakeet" | "qwen";

export const ENGINE_LABELS: Readonly<Record<Engine, string>> = {
  whisper: "Whisper",
  parakeet: "Parakeet",
  qwen: "Qwen3 ASR",
};

const PROVIDER_LABELS: Readonly<Record<Engine, string>> = { whisper: "Whisper", parakeet: "Parakeet", qwen: "Qwen" };

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The model the configuration has in use, with the fallbacks of older configurations. */
export function currentModelId(config: Pick<CoreConfig, "activeSttModelId" | "qwenModelId" | "parakeetModelId" | "whisperModelId">): string {
  const active = text(config.activeSttModelId);
  if (active) return active;
  const qwen = text(config.qwenModelId);
  if (qwen.startsWith("mlx-community/Qwen3-ASR")) return qwen;
  const parakeet = text(config.parakeetModelId);
  if (parakeet.startsWith("parakeet") || parakeet.startsWith("sense-voice")) return parakeet;
  return text(config.whisperModelId) || DEFAULT_WHISPER_MODEL;
}

/** The engine of a model id by its (case-sensitive) prefix. */
export function engineForModelId(modelId: string): Engine {
  if (modelId.startsWith("mlx-community/Qwen3-ASR")) return "qwen";
  if (modelId.startsWith("parakeet") || modelId.startsWith("sense-voice")) return "parakeet";
  return "whisper";
}

/** A catalogue entry's notes (older cores call the field "note"). */
export function modelNotes(model: CatalogModel & { note?: unknown }): string | null {
  const notes = typeof model.notes === "string" ? model.notes : typeof model.note === "string" ? model.note : "";
  return notes.trim() ? notes : null;
}

export interface ModelLists {
  whisper: readonly CatalogModel[];
  parakeet: readonly CatalogModel[];
  qwen: readonly CatalogModel[];
}

/**
 * The model select's options: every list in order, each "{engine} · {name} — {notes}" without
 * notes that only repeat the name, and the current id when it is in none.
 */
export function modelOptions(lists: ModelLists, current: string): SelectOption[] {
  const options: SelectOption[] = [];
  for (const engine of ["whisper", "parakeet", "qwen"] as const) {
    for (const model of lists[engine]) {
      if (!model || typeof model.id !== "string") continue;
      const notes = notesBesideName(model.displayName, modelNotes(model));
      options.push({ id: model.id, label: `${PROVIDER_LABELS[engine]} · ${model.displayName}${notes ? ` — ${notes}` : ""}` });
    }
  }
  if (!options.some((option) => option.id === current)) {
    options.push({ id: current, label: `${ENGINE_LABELS[engineForModelId(current)]} · ${current}` });
  }
  return options;
}

/** The custom model row's description. */
export function customModelDescription(config: CoreConfig, engine: Engine): string {
  if (engine === "qwen") return `Managed by setup · ${text(config.qwenModelId) || DEFAULT_QWEN_MODEL}`;
  const path = text(engine === "whisper" ? config.whisperModelPath : config.parakeetModelPath);
  return path || "None";
}

/** The binary row's description. */
export function binaryDescription(config: CoreConfig, engine: Engine): string {
  const path = text(
    engine === "whisper" ? config.whisperBinaryPath : engine === "parakeet" ? config.parakeetBinaryPath : config.qwenBinaryPath,
  );
  return path || "Auto";
}

/** The microphone select's options: the system default, then every device with its mark. */
export function microphoneOptions(devices: readonly AudioInputDevice[], pinned: string | null, pinnedName: string | null): SelectOption[] {
  const options: SelectOption[] = [{ id: SYSTEM_DEFAULT_INPUT, label: "System Default" }];
  for (const device of devices) {
    if (!device || typeof device.id !== "string") continue;
    const mark = device.risk === "virtual" ? " · Risky" : device.isDefault ? " · Default" : "";
    options.push({ id: device.id, label: `${device.name}${mark}` });
  }
  // A pinned device that is gone still names itself in the closed select.
  if (pinned && !devices.some((d) => d?.id === pinned)) {
    options.push({ id: pinned, label: `${pinnedName || pinned} (not connected)`, disabled: true });
  }
  return options;
}

export function microphoneDescription(devices: readonly AudioInputDevice[], pinned: string | null): string {
  const device = pinned ? devices.find((d) => d?.id === pinned) : undefined;
  if (device) {
    return device.risk === "virtual"
      ? "Pinned to a risky virtual or remote input. This can leak machine audio."
      : `Pinned to ${device.name}.`;
  }
  return "Use the system default microphone. Pick a device to avoid routing drift.";
}

/** The configuration loop's reason for a failed load. */
export function configErrorText(cause: unknown): string {
  const message = normalizeErrorText(cause, "Core is still starting.");
  if (/timed out/i.test(message)) return "Core request timed out.";
  if (message.includes("Desktop runtime not available")) return "Desktop runtime not available.";
  return message;
}

// ---- the ChatGPT account row -----------------------------------------------------------------

export interface AccountRowState {
  status: AgentLoginStatus | null;
  error: string | null;
  connecting: boolean;
}

export interface AccountRow {
  badge: { label: string; variant: "warning" | "success" | "secondary" };
  description: string;
  descriptionIsError: boolean;
  button: { label: string; variant: "default" | "outline" | "ghost"; disabled: boolean };
}

export function accountRow({ status, error, connecting }: AccountRowState): AccountRow {
  const unavailable = status !== null && status.cliAvailable === false;
  const badge: AccountRow["badge"] = error
    ? { label: "Error", variant: "warning" }
    : status?.connected
      ? { label: "Connected", variant: "success" }
      : unavailable
        ? { label: "Unavailable", variant: "warning" }
        : status
          ? { label: "Not connected", variant: "secondary" }
          : { label: "Checking", variant: "secondary" };
  const description = error
    ? error
    : status?.connected
      ? "GPT-5.6 Luna is ready for transcript correction."
      : status
        ? text(status.statusText)
        : "Checking account…";
  const disabled = connecting || (!error && unavailable);
  const button: AccountRow["button"] = connecting
    ? { label: "Connecting…", variant: "outline", disabled }
    : error
      ? { label: "Retry", variant: "outline", disabled }
      : status?.connected
        ? { label: "Disconnect", variant: "ghost", disabled }
        : { label: "Connect…", variant: "outline", disabled };
  return { badge, description, descriptionIsError: Boolean(error), button };
}

// ---- the update row --------------------------------------------------------------------------

export type UpdateStatus = "idle" | "checking" | "downloading" | "available" | "done" | "error";

export interface DownloadProgress {
  downloaded: number;
  total: number;
  percentage: number;
}

export type UpdaterEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown };

/** The download progress after one of the updater's events. */
export function applyUpdaterEvent(progress: DownloadProgress, event: UpdaterEvent): DownloadProgress {
  switch (event.event) {
    case "Started": {
      const total = Number(event.data?.contentLength ?? 0);
      return { ...progress, total: Number.isFinite(total) && total > 0 ? total : 0 };
    }
    case "Progress": {
      const downloaded = progress.downloaded + Number(event.data?.chunkLength ?? 0);
      const percentage = progress.total > 0 ? Math.min(100, Math.round((downloaded / progress.total) * 100)) : 0;
      return { ...progress, downloaded, percentage };
    }
    case "Finished":
      return { ...progress, downloaded: progress.total > 0 ? progress.total : progress.downloaded, percentage: 100 };
  }
  return progress;
}

export interface UpdateRowState {
  status: UpdateStatus;
  foundVersion: string | null;
  pendingVersion: string | null;
  percentage: number;
  error: string | null;
}

/** What the row says in a build that has no update endpoint and key: it never checks. */
export const UPDATES_NOT_SET_UP = "Updates are not set up for this build.";

/** Whether this build checks for updates; a configuration that does not say counts as yes. */
export function updatesConfigured(config: object): boolean {
  return (config as { updatesConfigured?: unknown }).updatesConfigured !== false;
}

export function updateDescription({ status, foundVersion, pendingVersion, percentage, error }: UpdateRowState): string {
  switch (status) {
    case "idle":
      return "Automatic background checks run about every 6 hours. Use this for an immediate check.";
    case "checking":
      return "Checking…";
    case "downloading":
      return `Downloading… ${percentage}%`;
    case "available":
      return `Update available: v${foundVersion || "?"}`;
    case "error":
      return `Error: ${error || "unknown"}`;
    case "done":
      return pendingVersion ? `Installed v${pendingVersion}. Restart to apply.` : "Up to date.";
  }
}

/** A check or install failure as one line of text. */
export function updateErrorText(cause: unknown): string {
  const fallback = "Failed to check/update";
  if (cause instanceof Error) return cause.message.trim() || fallback;
  if (typeof cause === "string") return cause.trim() || fallback;
  if (cause && typeof cause === "object") {
    const message = (cause as { message?: unknown }).message;
    if (typeof message === "string" && message.trim()) return message.trim();
    try {
      const json = JSON.stringify(cause);
      if (json && json !== "{}") return json;
    } catch {
      // Not serialisable: the fallback.
    }
  }
  return fallback;
}
