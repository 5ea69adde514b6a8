import { describe, expect, it } from "vitest";

import { applyHudSnapshot, INITIAL_HUD_VIEW_STATE, type HudViewState } from "./hud_snapshot";

const base = INITIAL_HUD_VIEW_STATE;
const hud = (fields: Record<string, unknown> = {}) => ({
  size: "medium",
  armingActive: false,
  warmupActive: false,
  warmupMessage: "",
  lastErrorCode: null,
  ...fields,
});

describe("applyHudSnapshot", () => {
  it("takes the state, size and levels, clamping the levels", () => {
    const next = applyHudSnapshot(base, { state: "listening", hud: hud({ size: "large" }), micLevel: 1.4, micPeak: -2 }, false);
    expect(next).toMatchObject({ coreState: "listening", hudSize: "large", micLevel: 1, micPeak: 0 });
    expect(applyHudSnapshot(next, { state: "listening", micLevel: Number.NaN, micPeak: "0.5" }, false)).toMatchObject({
      micLevel: 0,
      micPeak: 0,
      hudSize: "large",
    });
  });

  it("ignores an unknown state and a missing or unknown size", () => {
    const next = applyHudSnapshot({ ...base, coreState: "processing", hudSize: "small" }, { state: "sleeping", hud: hud({ size: "huge" }) }, false);
    expect(next.coreState).toBe("processing");
    expect(next.hudSize).toBe("small");
  });

  it("reads arming and the warm-up message while idle", () => {
    expect(applyHudSnapshot(base, { state: "idle", hud: hud({ armingActive: true }) }, false).armingActive).toBe(true);
    expect(applyHudSnapshot(base, { state: "idle", hud: hud({ warmupActive: true, warmupMessage: "Warming up Whisper (Local)…" }) }, false).warmupMessage).toBe(
      "Warming up Whisper (Local)…",
    );
    expect(applyHudSnapshot(base, { state: "idle", hud: { warmupActive: true } }, false).warmupMessage).toBe("Warming up dictation…");
    expect(applyHudSnapshot({ ...base, warmupMessage: "old" }, { state: "idle", hud: hud() }, false).warmupMessage).toBe("");
  });

  it("clears arming and the warm-up outside idle", () => {
    const next = applyHudSnapshot(base, { state: "listening", hud: hud({ armingActive: true, warmupActive: true, warmupMessage: "x" }) }, false);
    expect(next.armingActive).toBe(false);
    expect(next.warmupMessage).toBe("");
  });

  it("takes an error only while idle without a warm-up, and keeps it through empty idle snapshots", () => {
    const failed = applyHudSnapshot(base, { state: "idle", lastError: "Microphone denied", hud: hud({ lastErrorCode: "mic" }) }, false);
    expect(failed).toMatchObject({ errorMessage: "Microphone denied", errorCode: "mic" });
    const quiet = applyHudSnapshot(failed, { state: "idle", lastError: "", hud: hud() }, false);
    expect(quiet).toMatchObject({ errorMessage: "Microphone denied", errorCode: "mic" });
    const warming = applyHudSnapshot(failed, { state: "idle", lastError: "Microphone denied", hud: hud({ warmupActive: true }) }, false);
    expect(warming).toMatchObject({ errorMessage: "", errorCode: null });
    const listening = applyHudSnapshot(failed, { state: "listening", lastError: "Microphone denied", hud: hud() }, false);
    expect(listening).toMatchObject({ errorMessage: "", errorCode: null });
  });

  it("drops an error whose show has passed, which the snapshot still reports as the last one", () => {
    const killed = "Whisper could not transcribe the recording: whisper-cli was stopped by signal 9 (Killed).";
    const failed = applyHudSnapshot(base, { state: "idle", lastError: killed, hud: hud({ errorActive: true }) }, false);
    expect(failed.errorMessage).toBe(killed);
    const later = applyHudSnapshot(failed, { state: "idle", lastError: killed, hud: hud({ errorActive: false }) }, false);
    expect(later).toMatchObject({ errorMessage: "", errorCode: null });
    const done = applyHudSnapshot(
      applyHudSnapshot(base, { state: "processing", lastError: killed, hud: hud({ errorActive: false }) }, false),
      { state: "idle", lastError: killed, hud: hud({ errorActive: false }) },
      false,
    );
    expect(done.errorMessage).toBe("");
  });

  it("shows the partial text only while listening with live transcription on", () => {
    const snapshot = { state: "listening", lastPartial: "hello there", hud: hud() };
    expect(applyHudSnapshot(base, snapshot, false).partialText).toBe("");
    const live = applyHudSnapshot(base, snapshot, true);
    expect(live.partialText).toBe("hello there");
    expect(applyHudSnapshot(live, { ...snapshot, state: "processing" }, true).partialText).toBe("");
    expect(applyHudSnapshot(live, { ...snapshot, lastPartial: undefined }, true).partialText).toBe("");
  });

  it("leaves the state alone for an answer that is not a snapshot", () => {
    const current: HudViewState = { ...base, coreState: "listening" };
    expect(applyHudSnapshot(current, null, false)).toBe(current);
    expect(applyHudSnapshot(current, "nope" as never, false)).toBe(current);
  });
});
