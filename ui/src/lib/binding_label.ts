// Display labels of hotkey bindings: modifiers first in a fixed order, then the key by its stable
// name. Keys are named as the keyboard in front of the user labels them: Opt and Cmd on a Mac,
// Alt and Super on a PC keyboard.
import type { HotkeyBinding } from "../core/types";
import { isMacPlatform } from "./platform";

const KEY_LABELS: Readonly<Record<string, string>> = {
  MetaLeft: "Left Cmd",
  MetaRight: "Right Cmd",
  ControlLeft: "Left Ctrl",
  ControlRight: "Right Ctrl",
  ShiftLeft: "Left Shift",
  ShiftRight: "Right Shift",
  Alt: "Left Opt",
  AltGr: "Right Opt",
  Space: "Space",
  Tab: "Tab",
  Return: "Return",
  Enter: "Return",
  BackQuote: "`",
  Minus: "-",
  Equal: "=",
  LeftBracket: "[",
  BracketLeft: "[",
  RightBracket: "]",
  BracketRight: "]",
  BackSlash: "\\",
  Backslash: "\\",
  SemiColon: ";",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Dot: ".",
  Period: ".",
  Slash: "/",
  LeftArrow: "Left",
  ArrowLeft: "Left",
  RightArrow: "Right",
  ArrowRight: "Right",
  UpArrow: "Up",
  ArrowUp: "Up",
  DownArrow: "Down",
  ArrowDown: "Down",
  KpReturn: "Num Enter",
  NumpadEnter: "Num Enter",
  KpPlus: "Num +",
  NumpadAdd: "Num +",
  KpMinus: "Num -",
  NumpadSubtract: "Num -",
  KpMultiply: "Num *",
  NumpadMultiply: "Num *",
  KpDivide: "Num /",
  NumpadDivide: "Num /",
  KpDelete: "Num .",
  NumpadDecimal: "Num .",
  Function: "Fn",
};

/** Where a PC keyboard names a key otherwise. */
const PC_KEY_LABELS: Readonly<Record<string, string>> = {
  MetaLeft: "Left Super",
  MetaRight: "Right Super",
  Alt: "Left Alt",
  AltGr: "Right Alt",
  Return: "Enter",
  Enter: "Enter",
};

const has = (table: Readonly<Record<string, string>>, key: string) => Object.prototype.hasOwnProperty.call(table, key);

/** One character after a prefix, counted in code points. */
function singleAfter(key: string, prefix: string): string | null {
  if (!key.startsWith(prefix)) return null;
  const rest = Array.from(key.slice(prefix.length));
  return rest.length === 1 ? rest[0] : null;
}

export function keyDisplayLabel(key: string, mac: boolean = isMacPlatform()): string {
  if (!mac && has(PC_KEY_LABELS, key)) return PC_KEY_LABELS[key];
  if (has(KEY_LABELS, key)) return KEY_LABELS[key];
  const keypad = singleAfter(key, "Kp") ?? singleAfter(key, "Numpad");
  if (keypad !== null) return `Num ${keypad}`;
  const plain = singleAfter(key, "Key") ?? singleAfter(key, "Num");
  if (plain !== null) return plain;
  return key;
}

/**
 * The keycap labels of a binding: "Ctrl", "Shift", "Opt" or "Alt", "Cmd" or "Super", "Fn" as held,
 * then the key.
 */
export function bindingKeycapLabels(binding: HotkeyBinding | null | undefined, mac: boolean = isMacPlatform()): string[] {
  if (!binding) return [];
  const m = binding.modifiers ?? ({} as Partial<HotkeyBinding["modifiers"]>);
  const labels: string[] = [];
  if (m.ctrl) labels.push("Ctrl");
  if (m.shift) labels.push("Shift");
  if (m.alt) labels.push(mac ? "Opt" : "Alt");
  if (m.meta) labels.push(mac ? "Cmd" : "Super");
  if (m.fn_key) labels.push("Fn");
  labels.push(keyDisplayLabel(binding.key, mac));
  return labels;
}

export const UNASSIGNED = "Unassigned";

/** The keycap labels joined by " + ", or "Unassigned" without a binding. */
export function bindingLabel(binding: HotkeyBinding | null | undefined, mac: boolean = isMacPlatform()): string {
  return binding ? bindingKeycapLabels(binding, mac).join(" + ") : UNASSIGNED;
}

/** Keycaps of a label text ("Fn + Space"): the trimmed parts between "+" signs; none for "". */
export function keycapsFromLabel(label: string): string[] {
  return label
    .split("+")
    .map((part) => part.trim())
    .filter(Boolean);
}
