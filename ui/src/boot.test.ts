import { afterEach, describe, expect, it } from "vitest";

import { bootDocument, chooseRuntime, isHudPage, readReduceTransparency, REDUCE_TRANSPARENCY_KEY } from "./boot";

function storageWith(value: string | null): Storage {
  const store = new Map<string, string>();
  if (value !== null) store.set(REDUCE_TRANSPARENCY_KEY, value);
  return {
    getItem: (key: string) => store.get(key) ?? null,
    setItem: () => undefined,
    removeItem: () => undefined,
    clear: () => undefined,
    key: () => null,
    length: store.size,
  } as Storage;
}

describe("chooseRuntime", () => {
  it.each([
    [null, false, "web"],
    [null, true, "desktop"],
    ["", true, "desktop"],
    ["   ", false, "web"],
    ["web", true, "desktop"],
    ["web", false, "web"],
    ["native-hud", false, "native-hud"],
    ["native-hud", true, "native-hud"],
    ["desktop", false, "desktop"],
  ])("current %o, shell %s gives %s", (current, shell, runtime) => {
    expect(chooseRuntime(current, shell)).toBe(runtime);
  });
});

describe("readReduceTransparency", () => {
  it.each([
    ["1", "1"],
    ["0", "0"],
    ["true", "0"],
    [" 1", "0"],
    [null, "0"],
  ])("stored %o gives %s", (stored, value) => {
    expect(readReduceTransparency(() => storageWith(stored))).toBe(value);
  });

  it("counts unreadable or missing storage as 0", () => {
    expect(
      readReduceTransparency(() => {
        throw new Error("SecurityError");
      }),
    ).toBe("0");
    expect(readReduceTransparency(() => null)).toBe("0");
  });
});

describe("isHudPage", () => {
  it.each([
    [null, 260, 120, true],
    [null, 220, 74, true],
    [null, 261, 120, false],
    [null, 260, 121, false],
    [null, 0, 0, false],
    [null, 0, 100, false],
    [null, 900, 760, false],
    ["hud", 900, 760, true],
    ["main", 200, 100, true],
  ])("data-window %o at %s x %s: %s", (dataWindow, width, height, hud) => {
    expect(isHudPage(dataWindow, width, height)).toBe(hud);
  });

  it("is a HUD when the shell names the page's window hud", () => {
    expect(isHudPage(null, 1280, 800, "hud")).toBe(true);
    expect(isHudPage(null, 1280, 800, "main")).toBe(false);
  });
});

describe("bootDocument", () => {
  const root = document.documentElement;
  afterEach(() => {
    for (const name of ["data-runtime", "data-window", "data-reduce-transparency", "data-host"]) root.removeAttribute(name);
    window.localStorage.clear();
  });

  function windowOfSize(width: number, height: number, protocol = "app:", userAgent = "OrvixShell/1.0"): Window {
    return {
      innerWidth: width,
      innerHeight: height,
      localStorage: window.localStorage,
      location: { protocol },
      navigator: { userAgent },
    } as unknown as Window;
  }

  it("writes the root attributes of a main window page", () => {
    window.localStorage.setItem(REDUCE_TRANSPARENCY_KEY, "1");
    expect(bootDocument(document, windowOfSize(900, 760), true)).toEqual({ runtime: "desktop", hud: false });
    expect(root.getAttribute("data-runtime")).toBe("desktop");
    expect(root.getAttribute("data-reduce-transparency")).toBe("1");
    expect(root.hasAttribute("data-window")).toBe(false);
  });

  it("marks a small page as a HUD", () => {
    expect(bootDocument(document, windowOfSize(186, 60), false)).toEqual({ runtime: "web", hud: true });
    expect(root.getAttribute("data-window")).toBe("hud");
    expect(root.getAttribute("data-reduce-transparency")).toBe("0");
  });

  it("marks a page in a browser tab, which has no title bar and nothing behind it", () => {
    expect(bootDocument(document, windowOfSize(1280, 800, "http:", "Mozilla/5.0 Chrome/120"), true)).toEqual({
      runtime: "desktop",
      hud: false,
    });
    expect(root.getAttribute("data-host")).toBe("browser");
    bootDocument(document, windowOfSize(1280, 800, "http:", "Mozilla/5.0 OrvixShell/1.0"), true);
    expect(root.hasAttribute("data-host")).toBe(false);
    bootDocument(document, windowOfSize(1280, 800, "orvix:", "Mozilla/5.0"), true);
    expect(root.hasAttribute("data-host")).toBe(false);
  });

  it("never takes the native HUD panel's page for a browser tab", () => {
    root.setAttribute("data-runtime", "native-hud");
    root.setAttribute("data-window", "hud");
    bootDocument(document, windowOfSize(186, 60, "http:", "Mozilla/5.0"), false);
    expect(root.hasAttribute("data-host")).toBe(false);
  });

  it("renders the HUD for the shell's hud window at any size", () => {
    expect(bootDocument(document, windowOfSize(1280, 800), true, "hud")).toEqual({ runtime: "desktop", hud: true });
    expect(root.getAttribute("data-window")).toBe("hud");
  });

  it("keeps what the native HUD bridge script wrote", () => {
    root.setAttribute("data-runtime", "native-hud");
    root.setAttribute("data-window", "hud");
    expect(bootDocument(document, windowOfSize(900, 760), false)).toEqual({ runtime: "native-hud", hud: true });
  });
});
