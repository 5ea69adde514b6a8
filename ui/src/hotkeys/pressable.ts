// What the user presses for a shortcut on this desktop. The core sends, beside each stored binding,
// the binding that really sets it off here ("effectiveBinding"): the binding itself, a second chord
// in place of a Fn hold where the keyboard keeps Fn to itself, or null when nothing the keyboard
// sends can press it. The screens show that one; a core that does not send it is taken at its
// stored binding.
import type { HotkeyBinding, HotkeySetting } from "../core/types";
import { bindingLabel } from "../lib/binding_label";
import { bindingsEqual } from "./capture_state";

export type PressableSetting = HotkeySetting & { effectiveBinding?: HotkeyBinding | null };

export type ShortcutView =
  /** Pressed as this binding; `replaces` names the stored one when this is another chord in its place. */
  | { kind: "keys"; binding: HotkeyBinding; replaces: string | null }
  /** Stored, but this keyboard cannot press it; `stored` is its label. */
  | { kind: "unpressable"; stored: string }
  /** Nothing stored. */
  | { kind: "none" };

export function shortcutView(setting: PressableSetting | null | undefined): ShortcutView {
  const stored = setting?.binding ?? null;
  if (!stored) return { kind: "none" };
  if (!setting || !("effectiveBinding" in setting) || setting.effectiveBinding === undefined) {
    return { kind: "keys", binding: stored, replaces: null };
  }
  const pressed = setting.effectiveBinding;
  if (!pressed) return { kind: "unpressable", stored: bindingLabel(stored) };
  return { kind: "keys", binding: pressed, replaces: bindingsEqual(pressed, stored) ? null : bindingLabel(stored) };
}

/** The sentence that says a stored shortcut cannot be pressed here. */
export function cannotPressText(stored: string): string {
  return `This keyboard cannot press ${stored}.`;
}

/** The note beside a chord that stands in for the stored shortcut. */
export function replacesText(stored: string): string {
  return `In place of ${stored}, which this keyboard cannot press.`;
}

/** A window event that asks the hotkeys panel to record a new shortcut for an action. */
export const RECORD_HOTKEY_EVENT = "orvix-record-hotkey";

export function requestHotkeyRecording(action: "hold" | "toggle"): void {
  window.dispatchEvent(new CustomEvent(RECORD_HOTKEY_EVENT, { detail: { action } }));
}
