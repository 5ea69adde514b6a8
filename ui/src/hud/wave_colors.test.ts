import { describe, expect, it } from "vitest";

import { parseRgbTriple, resolveCustomProperty } from "./wave_colors";

function style(values: Record<string, string>) {
  return { getPropertyValue: (name: string) => values[name] ?? "" };
}

describe("wave colours", () => {
  it.each([
    ["255 87 192", [255, 87, 192]],
    [" 200, 210,225 ", [200, 210, 225]],
    ["300 -4 12.6", [255, 0, 13]],
    ["1 2", null],
    ["1 2 3 4", null],
    ["red", null],
    ["", null],
  ])("%o parses to %o", (text, rgb) => {
    expect(parseRgbTriple(text)).toEqual(rgb);
  });

  it("resolves var() references through the computed style, up to four levels", () => {
    const s = style({
      "--hud-wave-rgb": "var(--a)",
      "--a": "var(--b, 1 1 1)",
      "--b": "var(--c)",
      "--c": "10 20 30",
    });
    expect(resolveCustomProperty(s, "--hud-wave-rgb")).toBe("10 20 30");
    expect(resolveCustomProperty(style({ "--x": "var(--missing, 4 5 6)" }), "--x")).toBe("4 5 6");
    const deep = style({ "--x": "var(--1)", "--1": "var(--2)", "--2": "var(--3)", "--3": "var(--4)", "--4": "var(--5)", "--5": "1 2 3" });
    expect(resolveCustomProperty(deep, "--x")).toBe("var(--5)");
  });
});
