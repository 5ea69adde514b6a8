import { describe, expect, it } from "vitest";

import { gateThreshold, LevelModel, wakeLevel } from "./level_model";

/** Runs the model at `level` for `ms`, one frame every 16 ms, from `start`; returns the end time. */
function run(model: LevelModel, level: number, ms: number, start: number): number {
  let now = start;
  const end = start + ms;
  while (now < end) {
    now += 16;
    model.step(level, now, 16);
  }
  return now;
}

describe("gate threshold", () => {
  it.each([
    [0.015, 0.022],
    [0, 0.022],
    [0.02, 0.027],
    [0.05, 0.03],
    [1, 0.03],
  ])("floor %s gives %s", (floor, threshold) => {
    expect(gateThreshold(floor)).toBeCloseTo(threshold, 9);
  });

  it("wakes a parked display above about 0.0416 with a quiet floor", () => {
    expect(wakeLevel(0.015)).toBeCloseTo(0.02156 + 0.02, 4);
    expect(wakeLevel(0.015)).toBeCloseTo(0.04156, 5);
  });
});

describe("LevelModel", () => {
  it("opens the gate at a signal of 0.02", () => {
    // With the floor at 0.015 the threshold is 0.022: signal = (L - 0.022) / 0.978.
    const below = new LevelModel();
    below.step(0.022 + 0.0195 * 0.978, 1000, 16);
    expect(below.gateOpen).toBe(false);
    const at = new LevelModel();
    at.step(0.022 + 0.0201 * 0.978, 1000, 16);
    expect(at.gateOpen).toBe(true);
  });

  it("closes the gate only after 180 ms below 0.011", () => {
    const model = new LevelModel();
    let now = run(model, 0.2, 200, 1000);
    expect(model.gateOpen).toBe(true);
    // Signal about 0.015: between the close and open marks, the gate stays open.
    now = run(model, 0.022 + 0.015 * 0.978, 400, now);
    expect(model.gateOpen).toBe(true);
    model.step(0, now + 16, 16); // the first quiet frame starts the timer
    expect(model.gateOpen).toBe(true);
    model.step(0, now + 16 + 180, 16);
    expect(model.gateOpen).toBe(true);
    model.step(0, now + 16 + 181, 16);
    expect(model.gateOpen).toBe(false);
  });

  it("parks after 450 ms of silence and resets", () => {
    const model = new LevelModel();
    model.lastActivity = 1000;
    let parkedAt = 0;
    for (let now = 1016; now < 3000 && !parkedAt; now += 16) {
      if (model.step(0, now, 16).parked) parkedAt = now;
    }
    expect(parkedAt).toBeGreaterThan(1450);
    expect(parkedAt).toBeLessThanOrEqual(1450 + 16);
    expect(model.parked).toBe(true);
    expect(model.floor).toBe(0.015);
    expect(model.gain).toBe(1);
    expect(model.envelope).toBe(0);
  });

  it("drives the gain to its cap of 2.6 for a quiet voice and about 2.1 for a loud one", () => {
    const quiet = new LevelModel();
    // A signal near 0.1 (the floor stays low: the level is far above it).
    run(quiet, 0.022 + 0.1 * 0.978, 3000, 1000);
    expect(quiet.reference).toBeCloseTo(0.1, 1);
    expect(quiet.gain).toBeCloseTo(2.6, 2);

    const loud = new LevelModel();
    run(loud, 0.022 + 0.5 * 0.978, 3000, 1000);
    expect(loud.reference).toBeCloseTo(0.42, 2);
    expect(loud.gain).toBeCloseTo(0.88 / 0.42, 1);
  });

  it("holds the gain near 1 while the gate is closed", () => {
    const model = new LevelModel();
    model.gain = 2.6;
    model.reference = 0.06;
    model.lastActivity = 1e9; // keep it from parking
    let now = 1000;
    for (let i = 0; i < 200; i += 1) {
      now += 16;
      model.step(0, now, 16);
    }
    expect(model.gateOpen).toBe(false);
    expect(model.gain).toBeLessThanOrEqual(1.03 + 1e-9);
    expect(model.gain).toBeGreaterThan(1);
  });

  it("tracks a rising noise floor slowly and a falling one fast", () => {
    const model = new LevelModel();
    model.lastActivity = 1e9;
    run(model, 0.025, 2600, 1000); // steady noise just above the floor
    expect(model.floor).toBeGreaterThan(0.015 + 0.005);
    expect(model.floor).toBeLessThan(0.025);
    run(model, 0, 1000, 10000);
    expect(model.floor).toBeLessThan(0.002);
  });
});
