// Core event payloads as the screens read them, and the page's own window event that tells open
// screens to reload the configuration.
import type { AppState, HotkeyAction, HotkeyBinding } from "./types";

/** A plain window event without payload: open screens reload the configuration. */
export const CONFIG_CHANGED_EVENT = "orvix-config-changed";

export function dispatchConfigChanged(win: Window = window): void {
  win.dispatchEvent(new Event(CONFIG_CHANGED_EVENT));
}

export type InstallProgressType = "whisper_progress" | "parakeet_progress" | "qwen_progress";

export type CoreEvent =
  | { type: "state"; state: AppState }
  | { type: "error"; message: string }
  | { type: "mic_level"; level: number }
  | { type: "partial"; text: string }
  | { type: "final"; text: string }
  | { type: "hotkey_capture"; action: HotkeyAction; status: string; binding?: HotkeyBinding | null; message?: string }
  | { type: InstallProgressType; modelId?: string; stage?: string; progress?: number; message?: string };

/** Narrows a payload to one event type; fields still need checking. */
export function isCoreEvent<T extends CoreEvent["type"]>(
  payload: { type?: unknown },
  type: T,
): payload is Extract<CoreEvent, { type: T }> {
  return payload.type === type;
}
