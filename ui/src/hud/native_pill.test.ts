import { describe, expect, it } from "vitest";

import { frameStampColours, pillBox, pillPlace } from "./native_pill";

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

  it("stamps a frame with its pill's number and the number's complement", () => {
    expect(frameStampColours(0)).toEqual(["rgb(0, 0, 0)", "rgb(255, 255, 255)"]);
    expect(frameStampColours(0x012345)).toEqual(["rgb(1, 35, 69)", "rgb(254, 220, 186)"]);
    expect(frameStampColours(0x1000001)).toEqual(["rgb(0, 0, 1)", "rgb(255, 255, 254)"]);
  });
});
