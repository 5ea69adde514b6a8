import { describe, expect, it } from "vitest";

import { barPositions, waveBarLayout } from "./wave_layout";

describe("waveBarLayout", () => {
  it.each([
    [170, 23, 1.4],
    [60, 19, 1.2],
    [40, 13, 1.2],
    [30, 13, 1],
    [172, 23, 1.4],
    [0, 13, 1],
    [Number.NaN, 13, 1],
  ])("width %s gives %s bars of %s px", (width, count, barWidth) => {
    expect(waveBarLayout(width)).toEqual({ count, barWidth, gap: 2 });
  });

  it("uses the widest bar that fits, before fewer bars", () => {
    // 23 bars of 1 px need 67 px: at 69 px they fit.
    expect(waveBarLayout(69)).toEqual({ count: 23, barWidth: 1, gap: 2 });
    // 66 px starts at 21 bars: 69.4 and 67.3 px are too wide, 1.2 px bars need 65.2.
    expect(waveBarLayout(66)).toEqual({ count: 21, barWidth: 1.2, gap: 2 });
  });

  it("spreads the bars over the width with 4 px at each side", () => {
    const layout = waveBarLayout(170);
    const xs = barPositions(layout, 170);
    expect(xs).toHaveLength(23);
    expect(xs[0]).toBe(4);
    expect(xs[22] + layout.barWidth).toBeCloseTo(166, 6);
    const steps = xs.slice(1).map((x, i) => x - xs[i]);
    for (const step of steps) expect(step).toBeCloseTo(steps[0], 9);
  });

  it("keeps the gap when the bars are wider than the canvas", () => {
    const layout = waveBarLayout(30);
    const xs = barPositions(layout, 30);
    expect(xs[1] - xs[0]).toBeCloseTo(3, 9);
  });
});
