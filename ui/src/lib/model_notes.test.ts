import { describe, expect, it } from "vitest";

import { notesBesideName } from "./model_notes";

describe("notesBesideName", () => {
  it.each([
    ["Large V3 Turbo", "Large", null],
    ["Small (English)", "English", null],
    ["Parakeet TDT 0.6B V3 (Multilingual)", "multilingual", null],
    ["Distil Large V3", "Large, faster", "Large, faster"],
    ["Base (English)", "English-only", "English-only"],
    ["Tiny", "Smallest", "Smallest"],
    ["SenseVoice Small (ZH/EN/JA/KO/YUE)", "Multilingual", "Multilingual"],
    ["Qwen3-ASR-1.7B-8bit", "Managed in Orvix", "Managed in Orvix"],
    ["Tiny", "  ", null],
    ["Tiny", null, null],
  ])("%s with %s", (name, notes, shown) => {
    expect(notesBesideName(name, notes)).toBe(shown);
  });
});
