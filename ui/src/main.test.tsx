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
  const root = document.getElementById("root")!;
  // The view comes as a chunk of its own (and the main window's screen as another).
  for (let i = 0; i < 200 && !root.querySelector("[data-screen], [data-hud-view]"); i += 1) {
    await act(async () => new Promise((done) => setTimeout(done, 10)));
  }
  return root;
}

// Which of the two views' modules a page start loaded.
function recordViewLoads() {
  const loaded: string[] = [];
  vi.doMock("./hud/HudView", async (original) => {
    loaded.push("hud");
    return original();
  });
  vi.doMock("./app/MainApp", async (original) => {
    loaded.push("main");
    return original();
  });
  return loaded;
}

afterEach(() => {
  vi.doUnmock("./hud/HudView");
  vi.doUnmock("./app/MainApp");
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

  it("loads only the code of the view it shows", async () => {
    setViewport(220, 74);
    const hud = recordViewLoads();
    await bootPage();
    expect(hud).toEqual(["hud"]);
    document.documentElement.removeAttribute("data-window");
    setViewport(900, 760);
    const main = recordViewLoads();
    await bootPage();
    expect(main).toEqual(["main"]);
  });

  it("is a desktop page when the shell's IPC object is there at load", async () => {
    setViewport(900, 760);
    window.__ORVIX_SHELL__ = { invoke: async () => null, listen: async () => () => undefined };
    await bootPage();
    expect(document.documentElement.getAttribute("data-runtime")).toBe("desktop");
  });
});
