import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

function setViewport(width: number, height: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
}

async function bootPage() {
  document.body.innerHTML = '<div id="root"></div>';
  vi.resetModules();
  await act(async () => {
    await import("./main");
  });
  return document.getElementById("root")!;
}

afterEach(() => {
  for (const name of ["data-runtime", "data-window", "data-reduce-transparency"])
    document.documentElement.removeAttribute(name);
  delete window.__ORVIX_SHELL__;
  document.body.innerHTML = "";
});

// The first import of the whole page transforms every module; give it time on a busy machine.
describe("page start", { timeout: 30000 }, () => {
  it("renders the main application in a large viewport", async () => {
    setViewport(900, 760);
    window.location.hash = "#/history";
    const root = await bootPage();
    expect(root.querySelector("[data-screen]")?.getAttribute("data-screen")).toBe("history");
    expect(document.documentElement.getAttribute("data-runtime")).toBe("web");
    expect(document.documentElement.hasAttribute("data-window")).toBe(false);
  });

  it("renders the HUD view in a viewport of HUD size", async () => {
    setViewport(220, 74);
    const root = await bootPage();
    expect(root.querySelector("[data-hud-view]")).not.toBeNull();
    expect(root.querySelector("[data-screen]")).toBeNull();
    expect(document.documentElement.getAttribute("data-window")).toBe("hud");
  });

  it("is a desktop page when the shell's IPC object is there at load", async () => {
    setViewport(900, 760);
    window.__ORVIX_SHELL__ = { invoke: async () => null, listen: async () => () => undefined };
    await bootPage();
    expect(document.documentElement.getAttribute("data-runtime")).toBe("desktop");
  });
});
