import { describe, expect, it } from "vitest";

import { CoreTimeoutError } from "../core/errors";
import type { HotkeyBinding } from "../core/types";
import {
  applyCaptureEvent,
  bindingsEqual,
  canSave,
  captureMessage,
  captureSaveErrorText,
  captureStartErrorText,
  openedCapture,
  phaseLabel,
  type CaptureState,
} from "./capture_state";

const none = { ctrl: false, shift: false, alt: false, meta: false, fn_key: false };
const ctrlK: HotkeyBinding = { key: "KeyK", modifiers: { ...none, ctrl: true } };
const fnSpace: HotkeyBinding = { key: "Space", modifiers: { ...none, fn_key: true } };

const listening: CaptureState = { action: "hold", phase: "listening" };

describe("capture events", () => {
  it.each<[string, Record<string, unknown>, CaptureState]>([
    ["started", { status: "started" }, { action: "hold", phase: "listening", message: undefined }],
    ["captured", { status: "captured", binding: ctrlK }, { action: "hold", phase: "pending", pendingBinding: ctrlK, message: undefined }],
    [
      "captured without a binding",
      { status: "captured" },
      { action: "hold", phase: "error", message: "Captured shortcut missing from core event." },
    ],
    ["an error with its message", { status: "error", message: "Fn cannot be combined with Space." }, { action: "hold", phase: "error", message: "Fn cannot be combined with Space." }],
    ["an error without one", { status: "error", message: "  " }, { action: "hold", phase: "error", message: "Invalid shortcut." }],
    ["cancelled", { status: "cancelled" }, { action: "hold", phase: "idle" }],
  ])("%s", (_name, event, next) => {
    expect(applyCaptureEvent(listening, { action: "hold", ...event })).toEqual(next);
  });

  it("clears the captured combination and message on cancel, and keeps both on an unknown status", () => {
    const pending: CaptureState = { action: "toggle", phase: "error", pendingBinding: ctrlK, message: "x" };
    expect(applyCaptureEvent(pending, { action: "toggle", status: "cancelled" })).toEqual({ action: "toggle", phase: "idle" });
    expect(applyCaptureEvent(pending, { action: "toggle", status: "listening" })).toBe(pending);
  });

  it("ignores events of the other action and events while the dialog is closed", () => {
    expect(applyCaptureEvent(listening, { action: "toggle", status: "captured", binding: ctrlK })).toBe(listening);
    expect(applyCaptureEvent(null, { action: "hold", status: "started" })).toBeNull();
  });

  it("saves only a captured combination", () => {
    expect(canSave({ action: "hold", phase: "pending", pendingBinding: ctrlK })).toBe(true);
    expect(canSave({ action: "hold", phase: "pending" })).toBe(false);
    expect(canSave({ action: "hold", phase: "error", pendingBinding: ctrlK })).toBe(false);
    expect(canSave(openedCapture("hold"))).toBe(false);
    expect(canSave(null)).toBe(false);
  });
});

describe("texts", () => {
  it.each([
    [new CoreTimeoutError("start_hotkey_capture", 4000), "Core request timed out while starting capture.", "Core request timed out while keeping shortcut."],
    [new Error("  Request TIMED OUT  "), "Core request timed out while starting capture.", "Core request timed out while keeping shortcut."],
    [new Error("  Hotkey listener is not running.  "), "Hotkey listener is not running.", "Hotkey listener is not running."],
    ["No captured hotkey to keep.", "No captured hotkey to keep.", "No captured hotkey to keep."],
    [new Error(""), "Failed to start shortcut capture.", "Failed to keep shortcut."],
    [undefined, "Failed to start shortcut capture.", "Failed to keep shortcut."],
  ])("%s", (cause, start, save) => {
    expect(captureStartErrorText(cause)).toBe(start);
    expect(captureSaveErrorText(cause)).toBe(save);
  });

  it("labels the phases", () => {
    expect(["idle", "listening", "pending", "saving", "error"].map((p) => phaseLabel(p as CaptureState["phase"]))).toEqual([
      null,
      "Recording…",
      "Captured",
      "Saving…",
      null,
    ]);
  });

  it("tells errors and a shared shortcut under the field", () => {
    expect(captureMessage({ action: "hold", phase: "error", message: "Invalid key." }, null)).toBe(
      "Invalid key. Click shortcut field to record again.",
    );
    expect(captureMessage({ action: "hold", phase: "error" }, null)).toBe("Invalid shortcut. Click shortcut field to record again.");
    expect(captureMessage({ action: "hold", phase: "pending", pendingBinding: fnSpace }, fnSpace)).toBe(
      "Shortcut shared. Tap controls Toggle, hold controls Hold-to-talk.",
    );
    expect(captureMessage({ action: "hold", phase: "pending", pendingBinding: ctrlK }, fnSpace)).toBeNull();
    expect(captureMessage(listening, fnSpace)).toBeNull();
  });
});

describe("bindingsEqual", () => {
  it("compares the key and all five modifiers", () => {
    expect(bindingsEqual(ctrlK, { key: "KeyK", modifiers: { ...none, ctrl: true } })).toBe(true);
    expect(bindingsEqual(ctrlK, { key: "KeyJ", modifiers: { ...none, ctrl: true } })).toBe(false);
    for (const m of ["shift", "alt", "meta", "fn_key"] as const) {
      expect(bindingsEqual(ctrlK, { key: "KeyK", modifiers: { ...none, ctrl: true, [m]: true } })).toBe(false);
    }
    expect(bindingsEqual(ctrlK, null)).toBe(false);
    expect(bindingsEqual(null, null)).toBe(false);
  });
});
