import { afterEach, describe, expect, it } from "vitest";

import { FakeCore } from "./fake_core";
import { windowApi } from "./window_api";

afterEach(() => {
  delete window.__ORVIX_SHELL__;
});

describe("windowApi", () => {
  it("reads and changes the page's window through the shell", async () => {
    const shell = new FakeCore().shell("hud", { scaleFactor: 2, position: { x: 10, y: 20 }, size: { width: 186, height: 60 } });
    window.__ORVIX_SHELL__ = shell;
    const api = windowApi();
    await expect(api.scaleFactor()).resolves.toBe(2);
    await expect(api.outerPosition()).resolves.toEqual({ x: 20, y: 40 });
    await expect(api.outerSize()).resolves.toEqual({ width: 372, height: 120 });
    await api.setSize({ width: 217, height: 70 });
    await api.setCursorIcon("nwseResize");
    await api.startDragging();
    const state = (shell.currentWindow as unknown as { state: { size: unknown; cursor: string; dragging: number } }).state;
    expect(state).toMatchObject({ size: { width: 217, height: 70 }, cursor: "nwseResize", dragging: 1 });
  });

  it("fails with the operation's error kind", async () => {
    await expect(windowApi().scaleFactor()).rejects.toMatchObject({ _tag: "WindowOperationError", message: "Window API unavailable" });
    window.__ORVIX_SHELL__ = {
      invoke: async () => null,
      listen: async () => () => undefined,
      currentWindow: {
        scaleFactor: async () => {
          throw new Error("no");
        },
        outerSize: async () => ({ width: "wide" }),
        setCursorIcon: async () => {
          throw new Error("no");
        },
      },
    };
    await expect(windowApi().scaleFactor()).rejects.toMatchObject({ message: "scaleFactor failed" });
    await expect(windowApi().outerSize()).rejects.toMatchObject({ message: "outerSize failed" });
    await expect(windowApi().outerPosition()).rejects.toMatchObject({ message: "outerPosition failed" });
    await expect(windowApi().startDragging()).rejects.toMatchObject({ message: "startDragging failed" });
    await expect(windowApi().setCursorIcon("default")).rejects.toMatchObject({ message: "setCursorIcon failed" });
    await expect(windowApi().setSize({ width: 1, height: 1 })).rejects.toMatchObject({ message: "DPI API unavailable" });
  });
});
