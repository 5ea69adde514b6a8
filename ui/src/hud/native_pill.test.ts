import { describe, expect, it } from "vitest";

import { pillBox, pillCovers, pillPlace, readCut } from "./native_pill";

describe("the native panel's pill", () => {
  it("is as tall as its size's proportion makes it, as the panel reckons it", () => {
    expect(pillBox({ size: "medium", width: 186 })).toEqual({ width: 186, height: 60 });
    expect(pillBox({ size: "medium", width: 206 })).toEqual({ width: 206, height: 66 });
    expect(pillBox({ size: "small", width: 394 })).toEqual({ width: 394, height: 127 });
    expect(pillBox({ size: "large", width: 394 })).toEqual({ width: 394, height: 128 });
  });

  it("sits at the panel's bottom centre on whole pixels", () => {
    expect(pillPlace({ width: 394, height: 128 }, { width: 186, height: 60 })).toEqual({ left: 104, top: 68 });
    expect(pillPlace({ width: 394, height: 128 }, { width: 219, height: 71 })).toEqual({ left: 87, top: 57 });
  });

  it.each([
    ["a wider one of the same size", { size: "medium", width: 230 }, { size: "medium", width: 186 }, true],
    ["the same", { size: "medium", width: 186 }, { size: "medium", width: 186 }, true],
    ["a narrower one", { size: "medium", width: 186 }, { size: "medium", width: 230 }, false],
    ["the larger size's own", { size: "large", width: 219 }, { size: "medium", width: 186 }, true],
    ["the smaller size's own", { size: "small", width: 164 }, { size: "medium", width: 186 }, false],
  ] as const)("covers %s or not", (_name, outer, inner, covers) => {
    expect(pillCovers(outer, inner)).toBe(covers);
  });

  it("reads the panel's word of its cut", () => {
    expect(readCut("4:medium:186")).toEqual({ show: 4, size: "medium", width: 186 });
    expect(readCut(undefined)).toBeNull();
    expect(readCut("x:medium:186")).toBeNull();
    expect(readCut("4:medium:")).toBeNull();
  });
});
