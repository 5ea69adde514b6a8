// How many bars the waveform draws, how wide, and where.

export interface WaveBarLayout {
  count: number;
  barWidth: number;
  gap: number;
}

const MIN_BARS = 13;
const MAX_BARS = 23;
const GAP = 2;

/**
 * The most odd bars (13..23, about one per 3 px) that fit the width, each 1.4 px wide or narrower
 * down to 1 px in steps of a tenth; 13 bars of 1 px when nothing fits.
 */
export function waveBarLayout(cssWidth: number): WaveBarLayout {
  const width = Math.max(1, Math.floor(Number.isFinite(cssWidth) ? cssWidth : 1));
  let start = Math.min(MAX_BARS, Math.max(MIN_BARS, Math.floor((width + 2) / 3)));
  if (start % 2 === 0) start -= 1;
  for (let n = start; n >= MIN_BARS; n -= 2) {
    // Tenths of a pixel, so that the widths are exact (1.4, 1.3, ... 1.0).
    for (let tenths = 14; tenths >= 10; tenths -= 1) {
      if (n * tenths + (n - 1) * GAP * 10 <= width * 10) return { count: n, barWidth: tenths / 10, gap: GAP };
    }
  }
  return { count: MIN_BARS, barWidth: 1, gap: GAP };
}

/** The left edge of each bar: spread over the width with 4 px at each side. */
export function barPositions(layout: WaveBarLayout, cssWidth: number): number[] {
  const width = Math.max(1, Math.floor(cssWidth));
  const { count: n, barWidth: bar, gap } = layout;
  const content = n * bar + (n - 1) * gap;
  const spacing = gap + Math.max(0, Math.max(1, width - 8) - content) / (n - 1);
  return Array.from({ length: n }, (_, i) => 4 + i * (bar + spacing));
}
