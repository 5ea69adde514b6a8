import { afterEach, describe, expect, it } from "vitest";

import type { WindowApi } from "../core/window_api";
import { cornerResizeTarget, setWindowCursor, startCornerResize, type CornerResizeOptions } from "./corner_resize";

const options = (corner: CornerResizeOptions["corner"]): CornerResizeOptions => ({
  aspectWidth: 186,
  aspectHeight: 60,
  corner,
  minWidth: 164,
  maxWidth: 394.2,
});
const start = { width: 186, x: 500, y: 900 };

describe("cornerResizeTarget", () => {
  it("drags the bottom-left corner left: wider, the left edge follows, the top stays", () => {
    expect(cornerResizeTarget(start, -30, 0, options("bottom-left"))).toEqual({ width: 216, height: 70, x: 470, y: 900 });
  });

  it("drags either corner down by the aspect", () => {
    expect(cornerResizeTarget(start, 0, 10, options("bottom-right")).width).toBe(217);
    expect(cornerResizeTarget(start, 0, 10, options("bottom-left")).width).toBe(217);
  });

  it("keeps the width between 164 and 394.2", () => {
    expect(cornerResizeTarget(start, 1000, 0, options("bottom-right"))).toMatchObject({ width: 394.2, height: 127, x: 500 });
    expect(cornerResizeTarget(start, -1000, 0, options("bottom-right"))).toMatchObject({ width: 164, height: 53 });
  });
});

function fakeApi(): WindowApi & { sizes: unknown[]; positions: unknown[]; cursors: string[] } {
  const sizes: unknown[] = [];
  const positions: unknown[] = [];
  const cursors: string[] = [];
  return {
    sizes,
    positions,
    cursors,
    startDragging: async () => undefined,
    scaleFactor: async () => 2,
    outerPosition: async () => ({ x: 1000, y: 1800 }),
    outerSize: async () => ({ width: 372, height: 120 }),
    setSize: async (size) => void sizes.push(size),
    setPosition: async (position) => void positions.push(position),
    setCursorIcon: async (icon) => void cursors.push(icon),
    setFocus: async () => undefined,
  };
}

function press(button = 0, screenX = 200, screenY = 300) {
  const event = new MouseEvent("mousedown", { button, screenX, screenY, cancelable: true, bubbles: true });
  return event;
}

describe("startCornerResize", () => {
  const root = document.documentElement;
  afterEach(() => {
    root.removeAttribute("data-runtime");
    root.removeAttribute("data-host");
  });

  it("resizes the window through its API and applies the last move on release", async () => {
    root.setAttribute("data-runtime", "desktop");
    const api = fakeApi();
    const event = press();
    startCornerResize(event, options("bottom-left"), window, api);
    expect(event.defaultPrevented).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.dispatchEvent(new MouseEvent("mousemove", { screenX: 170, screenY: 300 }));
    window.dispatchEvent(new MouseEvent("mouseup", {}));
    // Logical start: width 186 at (500, 900); 30 px to the left.
    expect(api.sizes).toEqual([{ width: 216, height: 70 }]);
    expect(api.positions).toEqual([{ x: 470, y: 900 }]);
    window.dispatchEvent(new MouseEvent("mousemove", { screenX: 100, screenY: 300 }));
    expect(api.sizes).toHaveLength(1);
  });

  it("does nothing outside the shell's own window or for another button", () => {
    const api = fakeApi();
    root.setAttribute("data-runtime", "desktop");
    root.setAttribute("data-host", "browser");
    const inTab = press();
    startCornerResize(inTab, options("bottom-right"), window, api);
    expect(inTab.defaultPrevented).toBe(false);
    root.removeAttribute("data-host");
    const secondary = press(2);
    startCornerResize(secondary, options("bottom-right"), window, api);
    expect(secondary.defaultPrevented).toBe(false);
    setWindowCursor("nwseResize", window, api);
    root.setAttribute("data-runtime", "web");
    setWindowCursor("default", window, api);
    expect(api.cursors).toEqual(["nwseResize"]);
  });

  it("ends silently when the window API fails", async () => {
    root.setAttribute("data-runtime", "desktop");
    const api = fakeApi();
    api.scaleFactor = async () => {
      throw new Error("scaleFactor failed");
    };
    startCornerResize(press(), options("bottom-right"), window, api);
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.dispatchEvent(new MouseEvent("mousemove", { screenX: 260, screenY: 300 }));
    window.dispatchEvent(new MouseEvent("mouseup", {}));
    expect(api.sizes).toEqual([]);
  });
});
