// Drawing the waveform's bars on a 2D canvas context (CSS pixels).
import type { LevelFrame } from "./level_model";
import { alpha, clamp01, hash, noise, saturate } from "./wave_math";
import { barPositions, waveBarLayout } from "./wave_layout";

export type Rgb = readonly [number, number, number];

export function rgba([r, g, b]: Rgb, opacity: number): string {
  return `rgba(${r}, ${g}, ${b}, ${Math.round(opacity * 1000) / 1000})`;
}

/** Per-bar constants and smoothed heights; rebuilt (heights at 0) when the bar count changes. */
export class WaveBars {
  count = 0;
  phase0: number[] = [];
  slow: number[] = [];
  fast: number[] = [];
  bias: number[] = [];
  heights: number[] = [];

  ensure(count: number): void {
    if (count === this.count) return;
    this.count = count;
    this.phase0 = Array.from({ length: count }, (_, i) => 2 * Math.PI * hash(i, 0.11));
    this.slow = Array.from({ length: count }, (_, i) => 0.8 + 0.6 * hash(i, 0.73));
    this.fast = Array.from({ length: count }, (_, i) => 1.2 + 1.1 * hash(i, 4.21));
    this.bias = Array.from({ length: count }, (_, i) => 2 * hash(i, 9.99) - 1);
    this.heights = new Array<number>(count).fill(0);
  }

  resetHeights(): void {
    this.heights.fill(0);
  }
}

/** A bar as a rounded rectangle (corner radius half its smaller side). */
function bar(ctx: CanvasRenderingContext2D, x: number, y: number, width: number, height: number): void {
  const radius = Math.min(width, height) / 2;
  ctx.beginPath();
  if (typeof ctx.roundRect === "function") ctx.roundRect(x, y, width, height, radius);
  else ctx.rect(x, y, width, height);
  ctx.fill();
}

/** The listening bars for one frame of the level model. */
export function drawListening(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  bars: WaveBars,
  frame: LevelFrame,
  dt: number,
  color: Rgb,
): void {
  const layout = waveBarLayout(width);
  bars.ensure(layout.count);
  const xs = barPositions(layout, width);
  const n = layout.count;
  const y0 = Math.round(height / 2);
  const K = Math.max(1, Math.floor(height / 2) - 1);
  const E = frame.envelope;
  const phi = frame.phase;

  ctx.fillStyle = rgba(color, 0.36 + 0.18 * E);
  if (frame.peak > 0.8) {
    ctx.shadowColor = rgba(color, 0.22);
    ctx.shadowBlur = 8;
  } else {
    ctx.shadowColor = "transparent";
    ctx.shadowBlur = 0;
  }

  const rise = alpha(dt, 26);
  const fall = frame.gateOpen ? alpha(dt, 55) : alpha(dt, 30);
  const D = E <= 0 ? 0 : clamp01(Math.pow(E, 0.72) * 0.9);
  const tilt = 0.16 * Math.sin(0.17 * phi);
  const cA = 0.7 * Math.sin(0.09 * phi + 0.6);
  const cB = 0.7 * Math.sin(0.07 * phi + 2.1);

  for (let i = 0; i < n; i += 1) {
    const u = 2 * (i / (n - 1) - 0.5);
    const m = clamp01(
      0.68 * noise(0.85 * phi * bars.slow[i] + 0.2 * bars.phase0[i], i, 2.1) +
        0.32 * noise(2.55 * phi * bars.fast[i] + 0.5 * bars.phase0[i], i, 7.7),
    );
    const lobes =
      0.68 +
      0.32 *
        clamp01(0.55 * Math.exp(-0.5 * ((u - cA) / 0.48) ** 2) + 0.45 * Math.exp(-0.5 * ((u - cB) / 0.32) ** 2));
    const target =
      D <= 0
        ? 0
        : clamp01(
            saturate(
              (D * (0.05 + 0.88 * Math.pow(m, 1.7)) + 0.22 * D * Math.pow(m, 8)) *
                clamp01(0.88 + 0.2 * bars.bias[i]) *
                lobes *
                (1 + tilt * u),
            ),
          );
    const h = bars.heights[i];
    bars.heights[i] = h + (target - h) * (target > h ? rise : fall);
    const a = clamp01(Math.pow(bars.heights[i], 0.62) * 1.2);
    const half = Math.max(1, 1 + a * (K - 1));
    const barHeight = Math.max(2, 2 * half);
    bar(ctx, xs[i], y0 - barHeight / 2, layout.barWidth, barHeight);
  }
}

/** The processing sweep at time `now`: a bright band crossing the bars every 1 / 0.55 s. */
export function drawSweep(ctx: CanvasRenderingContext2D, width: number, height: number, now: number, wave: Rgb, sweep: Rgb | null): void {
  const t = now / 1000;
  const layout = waveBarLayout(width);
  const xs = barPositions(layout, width);
  const n = layout.count;
  const y0 = Math.round(height / 2);
  const K = Math.max(1, Math.floor(height / 2) - 2);
  const centre = ((0.55 * t) % 1) * (n - 1);
  const sigma = Math.max(1, 0.06 * n);
  ctx.shadowColor = "transparent";
  ctx.shadowBlur = 0;
  for (let i = 0; i < n; i += 1) {
    const s = Math.sin((Math.PI * i) / (n - 1));
    const base = 0.3 + 0.7 * Math.pow(s, 1.95) + 0.02 * Math.pow(s, 6);
    let k = Math.exp(-0.5 * ((i - centre) / sigma) ** 2);
    if (i < centre) k *= 0.6;
    const amplitude = clamp01((0.06 + 0.84 * k) * base);
    const half = Math.max(1, Math.round(1 + amplitude * (K - 1)));
    const barHeight = Math.max(2, 2 * half);
    ctx.fillStyle = rgba(wave, 0.24);
    bar(ctx, xs[i], y0 - Math.round(barHeight / 2), layout.barWidth, barHeight);
    if (k > 0.1) {
      const half2 = Math.max(1, half + Math.round(3 * k));
      const height2 = Math.max(2, 2 * half2);
      ctx.fillStyle = rgba(sweep ?? wave, 0.06 + 0.44 * k);
      bar(ctx, xs[i], y0 - Math.round(height2 / 2), layout.barWidth, height2);
    }
  }
}
