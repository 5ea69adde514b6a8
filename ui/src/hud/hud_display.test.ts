import { describe, expect, it } from "vitest";

import type { AppState, HudSize } from "../core/types";
import { hudDisplayState, hudMetrics, isMissingEngineError, permissionKindFromError, type HudMetrics } from "./hud_display";

describe("hudMetrics", () => {
  const table: Record<keyof HudMetrics, [number, number, number]> = {
    radius: [14, 16, 19],
    paddingX: [6, 7, 8],
    paddingY: [6, 7, 8],
    paddingBottom: [8, 8, 9],
    gap: [4, 5, 6],
    columnGap: [4, 4, 5],
    errorBox: [28, 32, 38],
    errorBoxRadius: [11, 12, 14],
    errorIcon: [14, 16, 19],
    labelFont: [12, 14, 17],
    sublabelFont: [11, 12, 14],
    partialLineHeight: [11, 12, 14],
    partialFont: [10, 11, 13],
    waveformHeight: [20, 23, 27],
  };
  it.each([
    ["small", 0],
    ["medium", 1],
    ["large", 2],
  ] as [HudSize, number][])("%s", (size, column) => {
    const expected = Object.fromEntries(Object.entries(table).map(([key, values]) => [key, values[column]]));
    expect(hudMetrics(size)).toEqual(expected);
  });
});

describe("hudDisplayState", () => {
  it.each([
    // state, arming, error, warm-up -> label, sublabel, accessible label, display state, visible
    ["idle", true, "", "", "Hold to talk", "", "Hold to talk", "arming", true],
    ["idle", true, "Boom", "Warming up…", "Hold to talk", "", "Hold to talk", "arming", true],
    ["idle", false, "Boom", "Warming up…", "Starting…", "Warming up…", "Dictation warmup", "warming", true],
    ["idle", false, "Microphone access denied", "", "Error", "Microphone access denied", "Dictation error", "error", true],
    ["processing", true, "Boom", "Warm", "Processing…", "", "Dictation processing", "processing", true],
    ["correcting", false, "", "", "Improving…", "", "Transcript correction in progress", "correcting", true],
    ["listening", true, "Boom", "Warm", "Listening…", "Click to stop", "Stop dictation", "listening", true],
    ["idle", false, "", "", "Listening…", "", "Dictation HUD", "idle", false],
  ] as [AppState, boolean, string, string, string, string, string, string, boolean][])(
    "%s arming=%s error=%o warm-up=%o",
    (state, arming, error, warmup, label, sublabel, accessibleLabel, displayState, visible) => {
      expect(hudDisplayState(state, arming, error, warmup)).toEqual({ label, sublabel, accessibleLabel, displayState, visible });
    },
  );
});

describe("errors", () => {
  it.each([
    ["whisper_missing_binary", true],
    ["whisper_missing_model", true],
    ["parakeet_missing_binary", true],
    ["parakeet_missing_model", true],
    ["qwen_missing_binary", true],
    ["qwen_missing_model", false],
    ["microphone_denied", false],
    [null, false],
  ])("%o is a missing engine: %s", (code, missing) => {
    expect(isMissingEngineError(code)).toBe(missing);
  });

  it.each([
    ["Microphone permission denied", "microphone"],
    ["Speech recognition and microphone", "microphone"],
    ["Speech recognition is off", "speech"],
    ["Speech and Accessibility", "speech"],
    ["ACCESSIBILITY access is required", "accessibility"],
    ["Whisper model not found", null],
    ["", null],
  ])("%o is about %o", (text, kind) => {
    expect(permissionKindFromError(text)).toBe(kind);
  });
});
