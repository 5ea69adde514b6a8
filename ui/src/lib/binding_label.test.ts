import { describe, expect, it } from "vitest";

import type { HotkeyBinding } from "../core/types";
import { bindingKeycapLabels, bindingLabel, keyDisplayLabel, keycapsFromLabel } from "./binding_label";

const none = { ctrl: false, shift: false, alt: false, meta: false, fn_key: false };

describe("keyDisplayLabel on a Mac", () => {
  it.each([
    ["MetaLeft", "Left Cmd"],
    ["MetaRight", "Right Cmd"],
    ["ControlLeft", "Left Ctrl"],
    ["ControlRight", "Right Ctrl"],
    ["ShiftLeft", "Left Shift"],
    ["ShiftRight", "Right Shift"],
    ["Alt", "Left Opt"],
    ["AltGr", "Right Opt"],
    ["Space", "Space"],
    ["Tab", "Tab"],
    ["Return", "Return"],
    ["Enter", "Return"],
    ["BackQuote", "`"],
    ["Minus", "-"],
    ["Equal", "="],
    ["LeftBracket", "["],
    ["BracketLeft", "["],
    ["RightBracket", "]"],
    ["BracketRight", "]"],
    ["BackSlash", "\\"],
    ["Backslash", "\\"],
    ["SemiColon", ";"],
    ["Semicolon", ";"],
    ["Quote", "'"],
    ["Comma", ","],
    ["Dot", "."],
    ["Period", "."],
    ["Slash", "/"],
    ["LeftArrow", "Left"],
    ["ArrowLeft", "Left"],
    ["RightArrow", "Right"],
    ["ArrowRight", "Right"],
    ["UpArrow", "Up"],
    ["ArrowUp", "Up"],
    ["DownArrow", "Down"],
    ["ArrowDown", "Down"],
    ["KpReturn", "Num Enter"],
    ["NumpadEnter", "Num Enter"],
    ["KpPlus", "Num +"],
    ["NumpadAdd", "Num +"],
    ["KpMinus", "Num -"],
    ["NumpadSubtract", "Num -"],
    ["KpMultiply", "Num *"],
    ["NumpadMultiply", "Num *"],
    ["KpDivide", "Num /"],
    ["NumpadDivide", "Num /"],
    ["KpDelete", "Num ."],
    ["NumpadDecimal", "Num ."],
    ["Kp7", "Num 7"],
    ["Numpad0", "Num 0"],
    ["Function", "Fn"],
    ["KeyA", "A"],
    ["Num5", "5"],
    ["F5", "F5"],
    ["KeyAB", "KeyAB"],
    ["Kp", "Kp"],
    ["CapsLock", "CapsLock"],
  ])("%s reads %s", (key, label) => {
    expect(keyDisplayLabel(key, true)).toBe(label);
  });
});

describe("keyDisplayLabel on a PC keyboard", () => {
  it.each([
    ["MetaLeft", "Left Super"],
    ["MetaRight", "Right Super"],
    ["Alt", "Left Alt"],
    ["AltGr", "Right Alt"],
    ["Return", "Enter"],
    ["Enter", "Enter"],
    ["ControlLeft", "Left Ctrl"],
    ["Space", "Space"],
    ["KpReturn", "Num Enter"],
    ["KeyA", "A"],
    ["Function", "Fn"],
  ])("%s reads %s", (key, label) => {
    expect(keyDisplayLabel(key, false)).toBe(label);
  });

  it("is what a page on Linux gets without asking", () => {
    expect(navigator.platform + navigator.userAgent).not.toMatch(/mac/i);
    expect(keyDisplayLabel("Alt")).toBe("Left Alt");
  });
});

describe("bindingLabel", () => {
  it("lists the modifiers in their fixed order, then the key", () => {
    const binding: HotkeyBinding = { key: "KeyD", modifiers: { ctrl: true, shift: true, alt: true, meta: true, fn_key: true } };
    expect(bindingKeycapLabels(binding, true)).toEqual(["Ctrl", "Shift", "Opt", "Cmd", "Fn", "D"]);
    expect(bindingLabel(binding, true)).toBe("Ctrl + Shift + Opt + Cmd + Fn + D");
  });

  it("names Alt and Super on a PC keyboard, and on the page's own Linux", () => {
    const binding: HotkeyBinding = { key: "Return", modifiers: { ctrl: true, shift: false, alt: true, meta: true, fn_key: false } };
    expect(bindingKeycapLabels(binding, false)).toEqual(["Ctrl", "Alt", "Super", "Enter"]);
    expect(bindingLabel(binding)).toBe("Ctrl + Alt + Super + Enter");
  });

  it("reads a lone key and no binding", () => {
    expect(bindingLabel({ key: "Function", modifiers: none })).toBe("Fn");
    expect(bindingLabel({ key: "Space", modifiers: { ...none, fn_key: true } })).toBe("Fn + Space");
    expect(bindingLabel(null)).toBe("Unassigned");
    expect(bindingKeycapLabels(undefined)).toEqual([]);
  });

  it("splits a label text into keycaps", () => {
    expect(keycapsFromLabel(" Fn +  Space ")).toEqual(["Fn", "Space"]);
    expect(keycapsFromLabel("Ctrl++A")).toEqual(["Ctrl", "A"]);
    expect(keycapsFromLabel("")).toEqual([]);
  });
});
