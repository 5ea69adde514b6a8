// The dictionary screen's rules: the key of a phrase, the checks a working copy must pass before
// it is saved, and the preview of what the replacements do to a sample text.
import type { DictionaryEntry } from "../core/types";

export const MAX_DICTIONARY_ENTRIES = 200;
export const MAX_DICTIONARY_TEXT = 80;
export const SAMPLE_TEXT = "deploy to varsel then query subabase";

// The white space the core trims and joins when it builds keys and patterns: keep both sides alike.
const SPACE = "\\t-\\r \\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000";
const SPACE_RUN = new RegExp(`[${SPACE}]+`, "g");
const EDGE_SPACE = new RegExp(`^[${SPACE}]+|[${SPACE}]+$`, "g");

export function trimSpace(text: string): string {
  return text.replace(EDGE_SPACE, "");
}

/** Trimmed, lower-cased, each run of white space one space. */
export function normalizeDictionaryKey(text: string): string {
  return trimSpace(text).toLowerCase().replace(SPACE_RUN, " ");
}

/**
 * A text's length as the core measures its limit: UTF-8 bytes. For plain ASCII that is the
 * number of characters; accented or non-Latin text reaches the limit sooner. Counted without
 * making the bytes, since every row is measured on every key.
 */
export function storedLength(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i += 1;
    } else bytes += 3;
  }
  return bytes;
}

interface RowFacts {
  problem: ((n: number) => string) | null;
  key: string;
}

// What the checks find in one row, kept per row object: a row that was not typed into is not
// looked at again on the next key.
const factsOf = new WeakMap<DictionaryEntry, RowFacts>();

function rowFacts(row: DictionaryEntry): RowFacts {
  const known = factsOf.get(row);
  if (known) return known;
  const from = trimSpace(row.from ?? "");
  const to = trimSpace(row.to ?? "");
  const key = normalizeDictionaryKey(from);
  let problem: RowFacts["problem"] = null;
  if (!from) problem = (n) => `Row ${n}: "Heard" is required.`;
  else if (!to) problem = (n) => `Row ${n}: "Insert" is required.`;
  else if (storedLength(from) > MAX_DICTIONARY_TEXT) problem = (n) => `Row ${n}: "Heard" is too long (max ${MAX_DICTIONARY_TEXT}).`;
  else if (storedLength(to) > MAX_DICTIONARY_TEXT) problem = (n) => `Row ${n}: "Insert" is too long (max ${MAX_DICTIONARY_TEXT}).`;
  else if (!key) problem = (n) => `Row ${n}: "Heard" is required.`;
  const facts = { problem, key };
  factsOf.set(row, facts);
  return facts;
}

/** The first problem of the rows (counted from 1), or null when they can be saved. */
export function validateDictionaryEntries(rows: readonly DictionaryEntry[]): string | null {
  if (rows.length > MAX_DICTIONARY_ENTRIES) return `Too many entries (max ${MAX_DICTIONARY_ENTRIES}).`;
  const seen = new Set<string>();
  for (let i = 0; i < rows.length; i += 1) {
    const { problem, key } = rowFacts(rows[i]);
    if (problem) return problem(i + 1);
    if (seen.has(key)) return `Row ${i + 1}: duplicate "Heard" entry.`;
    seen.add(key);
  }
  return null;
}

/** The same rows in the same order, each text exactly as it is. */
export function sameEntries(a: readonly DictionaryEntry[], b: readonly DictionaryEntry[]): boolean {
  return a.length === b.length && a.every((row, i) => row.from === b[i].from && row.to === b[i].to);
}

export function trimEntries(rows: readonly DictionaryEntry[]): DictionaryEntry[] {
  return rows.map((row) => ({ from: trimSpace(row.from ?? ""), to: trimSpace(row.to ?? "") }));
}

export interface PreviewInput {
  enabled: boolean;
  preset: string;
  presetEntries: readonly DictionaryEntry[];
  rows: readonly DictionaryEntry[];
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");
}

/** The sample after the replacements of the preset and the working copy (not the saved entries). */
export function previewDictionary(sample: string, { enabled, preset, presetEntries, rows }: PreviewInput): string {
  if (!enabled) return sample;
  const replacements = new Map<string, string>();
  const add = (entry: DictionaryEntry) => {
    const key = normalizeDictionaryKey(entry.from ?? "");
    if (key) replacements.set(key, trimSpace(entry.to ?? ""));
  };
  if (preset === "developer") presetEntries.forEach(add);
  rows.forEach(add);
  const pairs = [...replacements].sort((a, b) => b[0].length - a[0].length);
  let text = sample;
  for (const [key, replacement] of pairs) {
    if (!replacement) continue;
    const words = key.split(" ").map(escapeRegExp).join(`[${SPACE}]+`);
    const pattern = new RegExp(`(^|[^A-Za-z0-9])(${words})($|[^A-Za-z0-9])`, "gi");
    text = text.replace(pattern, (_match, lead: string, _words: string, trail: string) => lead + replacement + trail);
  }
  return text;
}

/** What the output box shows. */
export function previewLabel(result: string): string {
  return result.trim() ? result : "-";
}

/** The keys of the preset entries, for the override markers. */
export function keySet(entries: readonly DictionaryEntry[]): Set<string> {
  return new Set(entries.map((entry) => normalizeDictionaryKey(entry.from ?? "")).filter(Boolean));
}

export function customCountLabel(n: number): string {
  return `${n} ${n === 1 ? "custom entry" : "custom entries"}`;
}
