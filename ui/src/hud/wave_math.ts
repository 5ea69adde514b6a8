// Small numeric helpers of the waveform (times in milliseconds).

export function clamp01(x: number): number {
  if (!Number.isFinite(x)) return 0;
  return Math.min(1, Math.max(0, x));
}

function fract(x: number): number {
  return x - Math.floor(x);
}

export function hash(a: number, b: number): number {
  return fract(Math.sin(12.9898 * a + 78.233 * b) * 43758.5453123);
}

export function smoothstep(x: number): number {
  const t = clamp01(x);
  return t * t * (3 - 2 * t);
}

/** Smooth value noise along t for bar i and seed s. */
export function noise(t: number, i: number, s: number): number {
  const u = Math.max(0, t);
  const k = Math.floor(u);
  const a = hash(i, s + 0.37 * k);
  const b = hash(i, s + 0.37 * (k + 1));
  return a + (b - a) * smoothstep(u - k);
}

export function saturate(x: number): number {
  return 1 - Math.exp(-2.2 * Math.max(0, x));
}

/** The step toward a target with time constant tau over dt. */
export function alpha(dt: number, tau: number): number {
  return 1 - Math.exp(-dt / tau);
}
