// The waveform's colours from the pill's style sheet: "r g b" triples in custom properties.
import type { Rgb } from "./wave_draw";

const VAR_REFERENCE = /^var\(\s*(--[\w-]+)\s*(?:,\s*(.*))?\)$/s;

/** A custom property's value with var(--name) / var(--name, fallback) resolved, up to four levels. */
export function resolveCustomProperty(style: Pick<CSSStyleDeclaration, "getPropertyValue">, name: string): string {
  let value = style.getPropertyValue(name).trim();
  for (let level = 0; level < 4; level += 1) {
    const reference = VAR_REFERENCE.exec(value);
    if (!reference) break;
    const inner = style.getPropertyValue(reference[1]).trim();
    value = inner || (reference[2] ?? "").trim();
  }
  return value;
}

/** Three numbers separated by spaces or commas, each rounded and held to 0..255; else null. */
export function parseRgbTriple(text: string): Rgb | null {
  const parts = text
    .trim()
    .split(/[\s,]+/)
    .filter(Boolean);
  if (parts.length !== 3) return null;
  const numbers = parts.map(Number);
  if (!numbers.every(Number.isFinite)) return null;
  const [r, g, b] = numbers.map((n) => Math.min(255, Math.max(0, Math.round(n))));
  return [r, g, b];
}
