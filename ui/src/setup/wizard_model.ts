// The setup wizard's fixed tables and the pure rules it runs by: which step shows, the model
// choices, how install progress events become one overall percent and a message, and the
// animations' single steps.
import type { CoreConfig, HotkeyAction, OnboardingStatus, PermissionKind, SttProvider } from "../core/types";
import { shortcutView, type PressableSetting } from "../hotkeys/pressable";
import { bindingLabel, keycapsFromLabel } from "../lib/binding_label";
import { isMacPlatform } from "../lib/platform";

export type WizardStepId = PermissionKind | "model" | "done";

export const WIZARD_STEPS: ReadonlyArray<{ id: WizardStepId; label: string }> = [
  { id: "microphone", label: "Microphone" },
  { id: "accessibility", label: "Accessibility" },
  { id: "inputMonitoring", label: "Input Monitoring" },
  { id: "model", label: "Speech Model" },
  { id: "done", label: "Try Dictation" },
];

export function stepNumber(step: WizardStepId): number {
  return WIZARD_STEPS.findIndex((s) => s.id === step) + 1;
}

export function stepLabel(step: WizardStepId): string {
  return WIZARD_STEPS[stepNumber(step) - 1].label;
}

/** "Step n of 5". */
export function stepCounterText(step: WizardStepId): string {
  return `Step ${stepNumber(step)} of ${WIZARD_STEPS.length}`;
}

/** The wizard bar: 20, 40, 60, 80 or 100. */
export function stepProgressPercent(step: WizardStepId): number {
  return Math.round((stepNumber(step) / WIZARD_STEPS.length) * 100);
}

export const PERMISSION_STEPS: Readonly<Record<PermissionKind, { title: string; description: string }>> = {
  microphone: {
    title: "Allow Microphone",
    description: "Orvix needs microphone access to capture your dictation audio.",
  },
  accessibility: {
    title: "Allow Accessibility",
    description: "Accessibility access is required so Orvix can type into other apps.",
  },
  inputMonitoring: {
    title: "Allow Input Monitoring",
    description: "Enable Input Monitoring so Orvix can listen for your global hotkeys anywhere.",
  },
};

export interface ModelChoice {
  id: string;
  provider: SttProvider;
  label: string;
  description: string;
}

export const QWEN_CHOICE_ID = "mlx-community/Qwen3-ASR-1.7B-8bit";
export const WHISPER_CHOICE_ID = "large-v3-turbo";

/** Exactly three; the first is the default where it can run. */
export const MODEL_CHOICES: readonly ModelChoice[] = [
  {
    id: QWEN_CHOICE_ID,
    provider: "qwen",
    label: "Qwen3-ASR-1.7B-8bit (Recommended)",
    description: "Best quality, fastest model.",
  },
  { id: WHISPER_CHOICE_ID, provider: "whisper", label: "Whisper Large v3 Turbo", description: "Reliable local transcription." },
  {
    id: "parakeet-tdt-0.6b-v3-int8",
    provider: "parakeet",
    label: "Parakeet TDT 0.6B v3 (INT8)",
    description: "Fast multilingual transcription.",
  },
];

/** The provider a model id belongs to, by the prefix of its lower-cased id. */
export function providerForModelId(modelId: string): SttProvider {
  const id = modelId.trim().toLowerCase();
  if (id.startsWith("mlx-community/qwen3-asr") || id.startsWith("qwen3-asr")) return "qwen";
  if (id.startsWith("parakeet") || id.startsWith("sense-voice")) return "parakeet";
  return "whisper";
}

/** The choice an id stands for: itself, else the first choice of its provider, else the first. */
export function choiceForModelId(modelId: string | null | undefined): ModelChoice {
  const id = (modelId ?? "").trim();
  const exact = MODEL_CHOICES.find((choice) => choice.id === id);
  if (exact) return exact;
  const provider = providerForModelId(id);
  return MODEL_CHOICES.find((choice) => choice.provider === provider) ?? MODEL_CHOICES[0];
}

// Where the managed Qwen runtime can run is a fact of the platform, shared with the Models screen.
export { QWEN_UNAVAILABLE_REASON, qwenRuntimeSupported } from "../lib/platform";

/** The choice to show for an id where Qwen cannot run: its Qwen choice becomes Whisper's. */
export function availableChoiceForModelId(modelId: string | null | undefined, qwenSupported: boolean): ModelChoice {
  const choice = choiceForModelId(modelId);
  if (choice.provider === "qwen" && !qwenSupported) return choiceForModelId(WHISPER_CHOICE_ID);
  return choice;
}

export interface StepInputs {
  status: OnboardingStatus | null;
  engaged: boolean;
  finished: boolean;
}

/** The step on show, or none (the dialog is closed). */
export function currentWizardStep({ status, engaged, finished }: StepInputs): WizardStepId | null {
  if (!status) return null;
  if (status.completed) return engaged && !finished ? "done" : null;
  const p = status.permissions ?? ({} as Partial<OnboardingStatus["permissions"]>);
  if (!p.microphone) return "microphone";
  if (!p.accessibility) return "accessibility";
  if (!p.inputMonitoring) return "inputMonitoring";
  if (!status.whisperReady) return "model";
  return null;
}

export function isPermissionStep(step: WizardStepId | null): step is PermissionKind {
  return step === "microphone" || step === "accessibility" || step === "inputMonitoring";
}

// ---- install progress ----------------------------------------------------------------------

const STAGE_WEIGHTS: Readonly<Record<string, [base: number, weight: number]>> = {
  runtime_download: [0, 0.28],
  runtime_extract: [28, 0.12],
  venv: [40, 0.15],
  pip: [55, 0.15],
  model_prepare: [70, 0.08],
  model_download: [78, 0.19],
  prewarm: [97, 0.03],
  binary: [0, 0.18],
  model: [18, 0.82],
};

/** The overall percent of a stage at its own percent (0..100). */
export function wizardStageProgress(stage: string, stagePercent: number): number {
  const [base, weight] = Object.prototype.hasOwnProperty.call(STAGE_WEIGHTS, stage) ? STAGE_WEIGHTS[stage] : [0, 1];
  return base + stagePercent * weight;
}

/** The stages of a Qwen install that creep toward a ceiling between events, with their ceilings. */
const CREEP_STAGE_PERCENT: Readonly<Record<string, number>> = {
  runtime_extract: 90,
  venv: 92,
  pip: 94,
  model_prepare: 96,
  prewarm: 98,
};

export function creepCeiling(stage: string): number | null {
  const at = CREEP_STAGE_PERCENT[stage];
  return at === undefined ? null : wizardStageProgress(stage, at);
}

/** One creep step (every 220 ms) of the target toward the ceiling, never past it. */
export function creepStep(target: number, ceiling: number): number {
  if (target >= ceiling) return target;
  return Math.min(ceiling, target + Math.min(0.9, Math.max(0.18, (ceiling - target) * 0.08)));
}

/** One easing step (every 16 ms) of the displayed percent toward the target, never past it. */
export function easeStep(displayed: number, target: number): number {
  if (displayed >= target) return displayed;
  return Math.min(target, displayed + Math.min(2.8, Math.max(0.45, (target - displayed) * 0.18)));
}

export const PROGRESS_EVENT_TYPES: Readonly<Record<SttProvider, string>> = {
  whisper: "whisper_progress",
  parakeet: "parakeet_progress",
  qwen: "qwen_progress",
};

export interface ProgressEventFields {
  modelId?: unknown;
  stage?: unknown;
  progress?: unknown;
  message?: unknown;
}

/** Whether a progress event belongs to the install of `modelId` with `provider`. */
export function progressEventApplies(type: unknown, event: ProgressEventFields, provider: SttProvider, modelId: string): boolean {
  if (type !== PROGRESS_EVENT_TYPES[provider]) return false;
  const id = typeof event.modelId === "string" ? event.modelId.trim() : "";
  return id === "" || id === modelId;
}

/**
 * The message line of a stage, its figure `p` the stage's own rounded percent: how much of what
 * the stage fetches is there (the bar beside it is the whole install's).
 */
export function stageMessage(provider: SttProvider, stage: string, p: number, eventMessage: unknown): string {
  const message = typeof eventMessage === "string" ? eventMessage.trim() : null;
  if (provider === "qwen") {
    if ((stage === "model_prepare" || stage === "model_download" || stage === "prewarm") && message) return message;
    switch (stage) {
      case "runtime_download":
        return `Downloading managed Python… ${p}%`;
      case "runtime_extract":
        return "Extracting runtime…";
      case "venv":
        return "Creating environment…";
      case "pip":
        return "Installing packages…";
      case "model_prepare":
        return "Preparing download…";
      case "model_download":
        return `Downloading model… ${p}%`;
      case "prewarm":
        return "Warming up model…";
    }
  }
  if (stage === "binary") return `Downloading runtime binary… ${p}%`;
  if (stage === "model") return `Downloading model… ${p}%`;
  if (message !== null) return message;
  return `${stage} ${p}%`;
}

export interface ProgressUpdate {
  /** Lower-cased; empty when the event has none. */
  stage: string;
  /** The stage's own percent, 0..100. */
  stagePercent: number;
  /** The overall percent the event stands for. */
  overall: number;
  /** The event's own message, for the stages whose line shows it. */
  note: string | null;
}

/** What one progress event (or an install table's job) means for the wizard. */
export function readProgressEvent(event: ProgressEventFields): ProgressUpdate {
  const stage = typeof event.stage === "string" ? event.stage.toLowerCase() : "";
  const fraction = typeof event.progress === "number" && Number.isFinite(event.progress) ? event.progress : 0;
  const stagePercent = Math.min(100, Math.max(0, fraction * 100));
  return {
    stage,
    stagePercent,
    overall: wizardStageProgress(stage, stagePercent),
    note: typeof event.message === "string" ? event.message : null,
  };
}

/** The new target: raised to `overall` only when that raises it by 0.1 or more. */
export function raisedTarget(target: number, overall: number): number {
  // A rise of 0.1 computed in floating point can come out a hair below it.
  return overall - target >= 0.1 - 1e-9 ? overall : target;
}

// ---- the message line ------------------------------------------------------------------------

export interface SplitMessage {
  leading: string;
  trailing: string | null;
  hasEllipsis: boolean;
}

const ELLIPSIS_THEN_TEXT = /^([\s\S]*?)(?:\.\.\.|…)\s+(\S[\s\S]*)$/;
const ELLIPSIS_AT_END = /^([\s\S]*?)(?:\.\.\.|…)\s*$/;

/** Splits "Downloading model… 42%" into "Downloading model" and "42%" around its ellipsis. */
export function splitEllipsis(message: string): SplitMessage {
  const between = ELLIPSIS_THEN_TEXT.exec(message);
  if (between) return { leading: between[1].trimEnd(), trailing: between[2], hasEllipsis: true };
  const end = ELLIPSIS_AT_END.exec(message);
  if (end) return { leading: end[1].trimEnd(), trailing: null, hasEllipsis: true };
  return { leading: message, trailing: null, hasEllipsis: false };
}

/** Whether the message's ellipsis animates as dots. */
export function animatesDots(message: string, installing: boolean): boolean {
  return installing && splitEllipsis(message).hasEllipsis && !/complete|failed/i.test(message);
}

// ---- the done step ---------------------------------------------------------------------------

/** One shortcut of the done step, as the user presses it on this desktop. */
export interface DoneShortcut {
  /** What to press ("Ctrl + Shift + Space"), or "Disabled" or "Unassigned"; empty when nothing can. */
  label: string;
  /** The stored shortcut's label when this keyboard cannot press it. */
  cannotPress: string | null;
  /** The stored shortcut's label when `label` is another chord pressed in its place. */
  replaces: string | null;
}

function doneShortcut(config: CoreConfig | null, action: HotkeyAction, macDefault: string, mac: boolean): DoneShortcut {
  const view = shortcutView(config?.hotkeys?.[action] as PressableSetting | undefined);
  if (view.kind === "keys") return { label: bindingLabel(view.binding, mac), cannotPress: null, replaces: view.replaces };
  if (view.kind === "unpressable") return { label: "", cannotPress: view.stored, replaces: null };
  const enabled = action === "hold" ? config?.fnHoldToTalkEnabled : config?.fnSpaceToggleEnabled;
  if (enabled === false) return { label: "Disabled", cannotPress: null, replaces: null };
  // Without a binding a Mac keyboard still has its Fn default; a PC keyboard has nothing to press.
  return { label: mac ? macDefault : "Unassigned", cannotPress: null, replaces: null };
}

export function holdShortcut(config: CoreConfig | null, mac: boolean = isMacPlatform()): DoneShortcut {
  return doneShortcut(config, "hold", "Fn", mac);
}

export function toggleShortcut(config: CoreConfig | null, mac: boolean = isMacPlatform()): DoneShortcut {
  return doneShortcut(config, "toggle", "Fn + Space", mac);
}

export function holdShortcutLabel(config: CoreConfig | null, mac: boolean = isMacPlatform()): string {
  return holdShortcut(config, mac).label;
}

export function toggleShortcutLabel(config: CoreConfig | null, mac: boolean = isMacPlatform()): string {
  return toggleShortcut(config, mac).label;
}

/** A label as keycaps, or as plain text (empty as "Unassigned") when it names no keys. */
export function labelKeycaps(label: string): { keycaps: string[] } | { text: string } {
  const trimmed = label.trim();
  if (trimmed === "" || trimmed === "Unassigned") return { text: "Unassigned" };
  if (trimmed === "Disabled") return { text: "Disabled" };
  return { keycaps: keycapsFromLabel(trimmed) };
}

// ---- keys while the wizard is open -----------------------------------------------------------

type ActivationKeyEvent = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "altKey" | "metaKey">;

/**
 * Enter or Space with Ctrl, Alt or Super held. The hotkeys are off while the wizard is open, so
 * such a key is a shortcut being tried out; it must not press the focused button (Install starts a
 * large download).
 */
export function isChordedActivationKey(event: ActivationKeyEvent): boolean {
  if (!event.ctrlKey && !event.altKey && !event.metaKey) return false;
  return event.key === "Enter" || event.key === " " || event.code === "Space" || event.code === "Enter" || event.code === "NumpadEnter";
}
