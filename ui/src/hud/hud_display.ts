// What the HUD pill shows for the core's state, and its sizes per HUD size.
import type { AppState, HudSize } from "../core/types";

export const HUD_POLL_INTERVAL_MS = 60;
export const HUD_ERROR_CLEAR_MS = 2500;
export const HUD_SUMMON_MS_WEBVIEW = 320;
export const HUD_SUMMON_MS_NATIVE = 180;
export const HUD_ARMING_GRACE_MS = 600;
export const HUD_ASPECT_WIDTH = 186;
export const HUD_ASPECT_HEIGHT = 60;
export const HUD_MIN_WIDTH = 164;
export const HUD_MAX_WIDTH = 219 * 1.8;
export const DEFAULT_WARMUP_TEXT = "Warming up dictation…";

/** The HUD window's logical size per HUD size (the pill's size in a browser tab). */
export const HUD_WINDOW_SIZES: Readonly<Record<HudSize, { width: number; height: number }>> = {
  small: { width: 164, height: 53 },
  medium: { width: 186, height: 60 },
  large: { width: 219, height: 71 },
};

export const HUD_SIZE_SCALE: Readonly<Record<HudSize, number>> = { small: 0.88, medium: 1, large: 1.18 };

export function isHudSize(value: unknown): value is HudSize {
  return value === "small" || value === "medium" || value === "large";
}

export function isAppState(value: unknown): value is AppState {
  return value === "idle" || value === "listening" || value === "processing" || value === "correcting";
}

export interface HudMetrics {
  radius: number;
  paddingX: number;
  paddingY: number;
  paddingBottom: number;
  gap: number;
  columnGap: number;
  errorBox: number;
  errorBoxRadius: number;
  errorIcon: number;
  labelFont: number;
  sublabelFont: number;
  partialLineHeight: number;
  partialFont: number;
  waveformHeight: number;
}

const BASE_METRICS: HudMetrics = {
  radius: 16,
  paddingX: 7,
  paddingY: 7,
  paddingBottom: 8,
  gap: 5,
  columnGap: 4,
  errorBox: 32,
  errorBoxRadius: 12,
  errorIcon: 16,
  labelFont: 14,
  sublabelFont: 12,
  partialLineHeight: 12,
  partialFont: 11,
  waveformHeight: 23,
};

/** Each base metric times the size's scale, rounded to the nearest pixel (halves up). */
export function hudMetrics(size: HudSize): HudMetrics {
  const scale = HUD_SIZE_SCALE[size] ?? 1;
  const out = {} as HudMetrics;
  for (const key of Object.keys(BASE_METRICS) as (keyof HudMetrics)[]) {
    out[key] = Math.floor(BASE_METRICS[key] * scale + 0.5);
  }
  out.paddingBottom = Math.max(8, out.paddingBottom);
  return out;
}

export type HudDisplayStateName = "arming" | "warming" | "error" | "processing" | "correcting" | "listening" | "idle";

export interface HudDisplay {
  label: string;
  sublabel: string;
  accessibleLabel: string;
  displayState: HudDisplayStateName;
  visible: boolean;
}

/** The pill's look for the core state; the first matching case wins. */
export function hudDisplayState(
  state: AppState,
  armingActive: boolean,
  errorMessage: string,
  warmupMessage: string,
): HudDisplay {
  const idle = state === "idle";
  if (armingActive && idle) {
    return { label: "Hold to talk", sublabel: "", accessibleLabel: "Hold to talk", displayState: "arming", visible: true };
  }
  if (warmupMessage && idle) {
    return { label: "Starting…", sublabel: warmupMessage, accessibleLabel: "Dictation warmup", displayState: "warming", visible: true };
  }
  if (errorMessage && idle) {
    return { label: "Error", sublabel: errorMessage, accessibleLabel: "Dictation error", displayState: "error", visible: true };
  }
  switch (state) {
    case "processing":
      return { label: "Processing…", sublabel: "", accessibleLabel: "Dictation processing", displayState: "processing", visible: true };
    case "correcting":
      return {
        label: "Improving…",
        sublabel: "",
        accessibleLabel: "Transcript correction in progress",
        displayState: "correcting",
        visible: true,
      };
    case "listening":
      return { label: "Listening…", sublabel: "Click to stop", accessibleLabel: "Stop dictation", displayState: "listening", visible: true };
    default:
      return { label: "Listening…", sublabel: "", accessibleLabel: "Dictation HUD", displayState: "idle", visible: false };
  }
}

const MISSING_ENGINE_CODES = new Set([
  "whisper_missing_binary",
  "whisper_missing_model",
  "parakeet_missing_binary",
  "parakeet_missing_model",
  "qwen_missing_binary",
]);

/** Error codes that mean the speech engine is not installed: a click opens the installer. */
export function isMissingEngineError(code: string | null | undefined): boolean {
  return typeof code === "string" && MISSING_ENGINE_CODES.has(code);
}

export type HudPermissionKind = "microphone" | "speech" | "accessibility";

/** The permission an error text is about, tested in this order; none when it names none. */
export function permissionKindFromError(text: string | null | undefined): HudPermissionKind | null {
  const lowered = (text ?? "").toLowerCase();
  if (lowered.includes("microphone")) return "microphone";
  if (lowered.includes("speech")) return "speech";
  if (lowered.includes("accessibility")) return "accessibility";
  return null;
}
