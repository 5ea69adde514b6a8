// The HUD view's state as the diagnostics snapshot sets it.
import type { AppState, HudSize } from "../core/types";
import { DEFAULT_WARMUP_TEXT, isAppState, isHudSize } from "./hud_display";

export interface HudViewState {
  coreState: AppState;
  hudSize: HudSize;
  armingActive: boolean;
  warmupMessage: string;
  errorMessage: string;
  errorCode: string | null;
  partialText: string;
  micLevel: number;
  micPeak: number;
}

export const INITIAL_HUD_VIEW_STATE: HudViewState = {
  coreState: "idle",
  hudSize: "medium",
  armingActive: false,
  warmupMessage: "",
  errorMessage: "",
  errorCode: null,
  partialText: "",
  micLevel: 0,
  micPeak: 0,
};

/** x held to 0..1; 0 when it is not a finite number. */
export function clamp01(x: unknown): number {
  if (typeof x !== "number" || !Number.isFinite(x)) return 0;
  return Math.min(1, Math.max(0, x));
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The parts of a snapshot the HUD reads; anything may be missing. */
export interface HudSnapshot {
  state?: unknown;
  hud?: {
    size?: unknown;
    armingActive?: unknown;
    warmupActive?: unknown;
    warmupMessage?: unknown;
    lastErrorCode?: unknown;
    /** Whether the last error is the HUD's message now; false once its show has passed. */
    errorActive?: unknown;
  } | null;
  lastError?: unknown;
  lastPartial?: unknown;
  micLevel?: unknown;
  micPeak?: unknown;
}

/**
 * Applies one snapshot: state, size, arming, warm-up, error, partial text and levels, in that
 * order. Outside idle, arming and warm-up are cleared (a later snapshot may set them again).
 */
export function applyHudSnapshot(
  current: HudViewState,
  snapshot: HudSnapshot | null | undefined,
  liveTranscriptionEnabled: boolean,
): HudViewState {
  if (!snapshot || typeof snapshot !== "object") return current;
  const next: HudViewState = { ...current };
  const hud = snapshot.hud && typeof snapshot.hud === "object" ? snapshot.hud : {};

  if (isAppState(snapshot.state)) next.coreState = snapshot.state;
  if (isHudSize(hud.size)) next.hudSize = hud.size;
  next.armingActive = Boolean(hud.armingActive);
  const warmupActive = Boolean(hud.warmupActive);
  next.warmupMessage = warmupActive
    ? typeof hud.warmupMessage === "string"
      ? hud.warmupMessage
      : DEFAULT_WARMUP_TEXT
    : "";

  // The last error stays in the snapshot for diagnostics after its show has passed: then it is
  // not the HUD's to show, and goes at once. One that is no longer reported at all is held for
  // its display time as before.
  const reported = text(snapshot.lastError);
  const passed = reported !== "" && hud.errorActive === false;
  const lastError = passed ? "" : reported;
  if (snapshot.state === "idle" && !warmupActive && lastError) {
    next.errorMessage = lastError;
    next.errorCode = typeof hud.lastErrorCode === "string" ? hud.lastErrorCode : null;
  } else if (snapshot.state !== "idle" || warmupActive || passed) {
    next.errorMessage = "";
    next.errorCode = null;
  }

  if (liveTranscriptionEnabled) next.partialText = text(snapshot.lastPartial);
  next.micLevel = clamp01(snapshot.micLevel);
  next.micPeak = clamp01(snapshot.micPeak);

  if (next.coreState !== "idle") {
    next.armingActive = false;
    next.warmupMessage = "";
  }
  if (next.coreState !== "listening" || !liveTranscriptionEnabled) next.partialText = "";
  return next;
}
