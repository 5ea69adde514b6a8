import { describe, expect, it } from "vitest";

import { errorMessageRoom, errorPillWidth, HUD_MAX_GROWN_WIDTH } from "./error_fit";
import { HUD_WINDOW_SIZES, hudMetrics } from "./hud_display";

const medium = hudMetrics("medium");
const base = HUD_WINDOW_SIZES.medium;

/** A message of `chars` characters of 5 px each, in lines of 11 px. */
const text = (chars: number) => (width: number) => Math.ceil((chars * 5) / width) * 11;

describe("errorPillWidth", () => {
  it("keeps the size's own pill for a message that fits, and grows in proportion for one that does not", () => {
    const room = errorMessageRoom(medium, base.width, base.height);
    expect(room.width).toBe(186 - 2 - 14 - 32 - 5);
    expect(errorPillWidth(text(40), medium, base, 11)).toBeNull();
    for (const chars of [60, 120, 200]) {
      const width = errorPillWidth(text(chars), medium, base, 11)!;
      const fitsAt = (w: number) => {
        const r = errorMessageRoom(medium, w, Math.round((w * base.height) / base.width));
        return text(chars)(r.width) <= Math.floor(r.height / 11 + 0.01) * 11 + 0.5;
      };
      expect(fitsAt(width)).toBe(true);
      expect(fitsAt(width - 2)).toBe(false);
      expect(width).toBeLessThanOrEqual(HUD_MAX_GROWN_WIDTH);
    }
  });

  it("stops at the widest pill for a message that fits nowhere", () => {
    expect(errorPillWidth(() => 10_000, medium, base, 11)).toBe(HUD_MAX_GROWN_WIDTH);
  });
});
