import { afterEach, describe, expect, it, vi } from "vitest";

import { isMacPlatform, platformText } from "./platform";

afterEach(() => vi.restoreAllMocks());

describe("the desktop's platform", () => {
  it("reads the browser's platform before its user agent", () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15");
    expect(platformText()).toBe("Linux x86_64");
    expect(isMacPlatform()).toBe(false);
  });

  it("falls back to the user agent when the platform is blank", () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("");
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)");
    expect(isMacPlatform()).toBe(true);
  });

  it.each([
    ["MacIntel", true],
    ["macOS", true],
    ["Linux x86_64", false],
    ["Linux aarch64", false],
  ])("%s is a Mac: %s", (text, mac) => {
    expect(isMacPlatform(text)).toBe(mac);
  });
});
