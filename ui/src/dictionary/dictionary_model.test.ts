import { describe, expect, it } from "vitest";

import {
  customCountLabel,
  normalizeDictionaryKey,
  previewDictionary,
  previewLabel,
  SAMPLE_TEXT,
  storedLength,
  validateDictionaryEntries,
} from "./dictionary_model";

const row = (from: string, to: string) => ({ from, to });
const PRESET = [row("varsel", "Vercel"), row("subabase", "Supabase"), row("git hub", "GitHub")];
const on = { enabled: true, preset: "developer", presetEntries: PRESET, rows: [] };

describe("normalizeDictionaryKey", () => {
  it.each([
    ["  Git   Hub ", "git hub"],
    ["TYPE\tscript", "type script"],
    ["a\u00a0\u00a0b", "a b"],
    ["   ", ""],
  ])("%j -> %j", (text, key) => expect(normalizeDictionaryKey(text)).toBe(key));
});

describe("validateDictionaryEntries", () => {
  it.each([
    ["no rows", [], null],
    ["a good row", [row("varsel", "Vercel")], null],
    ["an empty Heard", [row("ok", "OK"), row("  ", "x")], 'Row 2: "Heard" is required.'],
    ["an empty Insert", [row("varsel", " ")], 'Row 1: "Insert" is required.'],
    ["Heard of 80 characters", [row("a".repeat(80), "x")], null],
    ["Heard of 81 characters", [row("a".repeat(81), "x")], 'Row 1: "Heard" is too long (max 80).'],
    ["Insert of 81 characters", [row("x", "b".repeat(81))], 'Row 1: "Insert" is too long (max 80).'],
    ["an empty Heard before a long Insert", [row("", "b".repeat(81))], 'Row 1: "Heard" is required.'],
    [
      "duplicates by case and spacing",
      [row("Git Hub", "GitHub"), row("x", "y"), row("git    HUB", "Github")],
      'Row 3: duplicate "Heard" entry.',
    ],
    // The core keeps at most 80 bytes of UTF-8: 41 two-byte letters are 82.
    ["accented text over 80 bytes", [row("é".repeat(41), "x")], 'Row 1: "Heard" is too long (max 80).'],
    ["accented text of 80 bytes", [row("é".repeat(40), "x")], null],
  ])("%s", (_name, rows, message) => expect(validateDictionaryEntries(rows)).toBe(message));

  it("allows 200 rows and refuses 201 before looking at any row", () => {
    const rows = Array.from({ length: 200 }, (_, i) => row(`word${i}`, `Word${i}`));
    expect(validateDictionaryEntries(rows)).toBeNull();
    expect(validateDictionaryEntries([...rows, row("", "")])).toBe("Too many entries (max 200).");
  });
});

describe("previewDictionary", () => {
  it("replaces the preset's words in the sample sentence", () => {
    expect(previewDictionary(SAMPLE_TEXT, on)).toBe("deploy to Vercel then query Supabase");
  });

  it("shows the sample unchanged when the dictionary is off, and the preset only when chosen", () => {
    expect(previewDictionary(SAMPLE_TEXT, { ...on, enabled: false })).toBe(SAMPLE_TEXT);
    expect(previewDictionary(SAMPLE_TEXT, { ...on, preset: "off" })).toBe(SAMPLE_TEXT);
  });

  it("lets a custom row override a preset entry, and a blank replacement turn it off", () => {
    expect(previewDictionary(SAMPLE_TEXT, { ...on, rows: [row(" VARSEL ", " Vercel Inc ")] })).toBe(
      "deploy to Vercel Inc then query Supabase",
    );
    expect(previewDictionary(SAMPLE_TEXT, { ...on, rows: [row("varsel", "  ")] })).toBe("deploy to varsel then query Supabase");
  });

  it("matches whole words and phrases across any white space, ignoring case", () => {
    expect(previewDictionary("push to Git \n Hub, not githubber", on)).toBe("push to GitHub, not githubber");
    expect(previewDictionary("myvarsel varsel2 (varsel)", on)).toBe("myvarsel varsel2 (Vercel)");
  });

  it("leaves an occurrence right after a replaced one, one character apart, for the next pass", () => {
    expect(previewDictionary("varsel varsel varsel", on)).toBe("Vercel varsel Vercel");
  });

  it("applies longer keys first", () => {
    const rows = [row("hub", "HUB"), row("git hub", "GitHub")];
    expect(previewDictionary("git hub and hub", { ...on, preset: "off", rows })).toBe("GitHub and HUB");
  });

  it("takes replacements literally", () => {
    expect(previewDictionary("cost varsel", { ...on, preset: "off", rows: [row("varsel", "$& $1")] })).toBe("cost $& $1");
    expect(previewDictionary("a+b c", { ...on, preset: "off", rows: [row("a+b", "sum")] })).toBe("sum c");
  });

  it("shows a dash for a blank result", () => {
    expect(previewLabel("  ")).toBe("-");
    expect(previewLabel("x")).toBe("x");
  });
});

it("counts custom entries in words", () => {
  expect(customCountLabel(1)).toBe("1 custom entry");
  expect(customCountLabel(0)).toBe("0 custom entries");
  expect(customCountLabel(3)).toBe("3 custom entries");
});

describe("storedLength", () => {
  it.each([
    ["ascii", "git hub"],
    ["accents", "Ärger über café"],
    ["Cyrillic", "ж".repeat(45)],
    ["CJK", "東京タワー"],
    ["emoji and flags", "🚀 deploy 🇩🇪"],
    ["a lone surrogate", "a\ud800b"],
    ["a surrogate at the end", "x\udbff"],
    ["empty", ""],
  ])("counts %s as UTF-8 bytes", (_name, text) => {
    expect(storedLength(text)).toBe(new TextEncoder().encode(text).length);
  });
});
