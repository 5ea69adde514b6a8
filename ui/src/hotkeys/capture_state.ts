// The shortcut recorder's state and its pure transitions: what each "hotkey_capture" event does,
// the texts of failed starts and saves, and when two bindings count as one shared shortcut.
import { normalizeErrorText } from "../core/errors";
import type { HotkeyAction, HotkeyBinding } from "../core/types";

export type CapturePhase = "idle" | "listening" | "pending" | "saving" | "error";

/** Exists while the recorder dialog is open. */
export interface CaptureState {
  action: HotkeyAction;
  phase: CapturePhase;
  pendingBinding?: HotkeyBinding;
  message?: string;
}

export function openedCapture(action: HotkeyAction): CaptureState {
  return { action, phase: "idle" };
}

export function listeningCapture(state: CaptureState): CaptureState {
  return { action: state.action, phase: "listening" };
}

export function savingCapture(state: CaptureState): CaptureState {
  return { ...state, phase: "saving", message: undefined };
}

/** An error keeps the captured combination in view. */
export function failedCapture(state: CaptureState, message: string): CaptureState {
  return { ...state, phase: "error", message };
}

function isBinding(value: unknown): value is HotkeyBinding {
  return typeof value === "object" && value !== null && typeof (value as HotkeyBinding).key === "string";
}

export interface CaptureEventFields {
  action?: unknown;
  status?: unknown;
  binding?: unknown;
  message?: unknown;
}

/** The state after a "hotkey_capture" event; events of the other action or without a dialog change nothing. */
export function applyCaptureEvent(state: CaptureState | null, event: CaptureEventFields): CaptureState | null {
  if (!state || event.action !== state.action) return state;
  switch (event.status) {
    case "started":
      return { ...state, phase: "listening", message: undefined };
    case "captured":
      if (!isBinding(event.binding)) {
        return { ...state, phase: "error", message: "Captured shortcut missing from core event." };
      }
      return { ...state, phase: "pending", pendingBinding: event.binding, message: undefined };
    case "error": {
      const message = typeof event.message === "string" && event.message.trim() ? event.message : "Invalid shortcut.";
      return { ...state, phase: "error", message };
    }
    case "cancelled":
      return { action: state.action, phase: "idle" };
    default:
      return state;
  }
}

function failureText(cause: unknown, timedOut: string, fallback: string): string {
  const message = normalizeErrorText(cause, "");
  if (/timed out/i.test(message)) return timedOut;
  return message || fallback;
}

export function captureStartErrorText(cause: unknown): string {
  return failureText(cause, "Core request timed out while starting capture.", "Failed to start shortcut capture.");
}

export function captureSaveErrorText(cause: unknown): string {
  return failureText(cause, "Core request timed out while keeping shortcut.", "Failed to keep shortcut.");
}

const MODIFIERS = ["ctrl", "shift", "alt", "meta", "fn_key"] as const;

/** Same key and the same five modifiers; no binding equals nothing. */
export function bindingsEqual(a: HotkeyBinding | null | undefined, b: HotkeyBinding | null | undefined): boolean {
  if (!a || !b) return false;
  if (a.key !== b.key) return false;
  return MODIFIERS.every((m) => Boolean(a.modifiers?.[m]) === Boolean(b.modifiers?.[m]));
}

export function otherAction(action: HotkeyAction): HotkeyAction {
  return action === "hold" ? "toggle" : "hold";
}

export function phaseLabel(phase: CapturePhase): string | null {
  switch (phase) {
    case "listening":
      return "Recording…";
    case "pending":
      return "Captured";
    case "saving":
      return "Saving…";
    default:
      return null;
  }
}

/** The one line under the recorder field, if any. */
export function captureMessage(state: CaptureState, otherBinding: HotkeyBinding | null | undefined): string | null {
  if (state.phase === "error") return `${state.message || "Invalid shortcut."} Click shortcut field to record again.`;
  if (bindingsEqual(state.pendingBinding, otherBinding)) {
    return "Shortcut shared. Tap controls Toggle, hold controls Hold-to-talk.";
  }
  return null;
}

export function canSave(state: CaptureState | null): boolean {
  return state?.phase === "pending" && Boolean(state.pendingBinding);
}
