import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import type { FakeEnvironment } from "../test/fake_env";
import { renderScreen } from "../test/screens";
import { flush, unmountAll } from "../test/render";
import { NAV_ICONS } from "./nav_icons";
import { loadAllScreens } from "./screens";
import { entryStartScript, staticFrameMarkup, staticFrameScript } from "./static_frame";

const frameHtml = () =>
  staticFrameMarkup({
    logoSrc: "logo.svg",
    iconMarkup: (icon, className) =>
      renderToStaticMarkup(createElement(NAV_ICONS[icon], { className, strokeWidth: 1.8, "aria-hidden": true })),
  });

// The static frame as index.html holds it, with its script run as the page runs it.
function showStaticFrame(hash: string) {
  window.location.hash = hash;
  document.body.innerHTML = `<div id="root">${frameHtml()}</div>`;
  new Function(staticFrameScript())();
  return document.querySelector<HTMLElement>("[data-static-frame]");
}

const classes = (element: Element | null | undefined) => new Set((element?.getAttribute("class") ?? "").split(/\s+/));

let env: FakeEnvironment | null = null;
beforeAll(() => loadAllScreens());
afterEach(async () => {
  await unmountAll();
  env?.cleanup();
  env = null;
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-window");
});

describe("static frame", () => {
  it("shows the sidebar entries, marks the route's entry and writes its pane title", () => {
    const frame = showStaticFrame("#/history?x=1");
    expect(Array.from(frame!.querySelectorAll("[data-nav-key]")).map((a) => a.textContent)).toEqual([
      "Settings",
      "History",
      "Dictionary",
      "Diagnostics",
      "Models",
    ]);
    expect(frame!.querySelector("[data-static-title]")?.textContent).toBe("History");
    expect(frame!.querySelector("[data-static-subtitle]")?.textContent).toBe("Recent dictations stored locally");
    expect(classes(frame!.querySelector('[data-nav-key="history"]')).has("bg-selected")).toBe(true);
    expect(classes(frame!.querySelector('[data-nav-key="settings"]')).has("bg-selected")).toBe(false);
    expect(frame!.querySelector("[data-static-year]")?.textContent).toBe(`© ${new Date().getFullYear()} Orvix`);
    // No address means the settings route, as the router redirects it.
    expect(showStaticFrame("")!.querySelector("[data-static-title]")?.textContent).toBe("Settings");
    expect(showStaticFrame("#/whisper")!.querySelector("[data-static-title]")?.textContent).toBe("Models");
  });

  it("is dropped from a HUD page before it paints", () => {
    document.documentElement.setAttribute("data-window", "hud");
    expect(showStaticFrame("#/settings")).toBeNull();
  });

  // React replaces the frame with its own: the two must look the same, so they share every class.
  it("has the classes of the frame the application renders", async () => {
    const frame = showStaticFrame("#/history");
    const staticParts = {
      frame,
      sidebar: frame!.querySelector("aside"),
      nav: frame!.querySelector("nav"),
      active: frame!.querySelector('[data-nav-key="history"]'),
      idle: frame!.querySelector('[data-nav-key="models"]'),
      activeIcon: frame!.querySelector('[data-nav-key="history"] svg'),
      idleIcon: frame!.querySelector('[data-nav-key="models"] svg'),
      header: frame!.querySelector("header"),
      title: frame!.querySelector("h1"),
      subtitle: frame!.querySelector("header p"),
      pane: frame!.querySelector("main > div"),
      main: frame!.querySelector("main"),
    };
    document.body.innerHTML = "";
    env = await renderScreen("/history");
    await flush();
    const app = document.querySelector("[data-route-key]");
    const appParts = {
      frame: app,
      sidebar: app!.querySelector("[data-sidebar]"),
      nav: app!.querySelector("nav"),
      active: app!.querySelector('[data-nav-key="history"]'),
      idle: app!.querySelector('[data-nav-key="models"]'),
      activeIcon: app!.querySelector('[data-nav-key="history"] svg'),
      idleIcon: app!.querySelector('[data-nav-key="models"] svg'),
      header: app!.querySelector("[data-pane-header]"),
      title: app!.querySelector("[data-pane-header] h1"),
      subtitle: app!.querySelector("[data-pane-header] p"),
      pane: app!.querySelector("[data-pane-content]"),
      main: app!.querySelector("[data-pane]"),
    };
    for (const [part, element] of Object.entries(staticParts)) {
      expect(classes(element), part).toEqual(classes(appParts[part as keyof typeof appParts]));
    }
    expect(staticParts.title?.textContent).toBe(appParts.title?.textContent);
    expect(staticParts.subtitle?.textContent).toBe(appParts.subtitle?.textContent);
    expect(staticParts.activeIcon?.outerHTML.replace(/ class="[^"]*"/, "")).toBe(
      appParts.activeIcon?.outerHTML.replace(/ class="[^"]*"/, ""),
    );
  });
});

describe("entry start", () => {
  const entries = () => Array.from(document.head.querySelectorAll<HTMLScriptElement>('script[type="module"]'));
  const frames: FrameRequestCallback[] = [];

  function runEntryStart(label: string | null) {
    (window as { __ORVIX_SHELL__?: unknown }).__ORVIX_SHELL__ = label === null ? undefined : { currentWindow: { label } };
    new Function(entryStartScript("./assets/entry.js"))();
  }

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    delete (window as { __ORVIX_SHELL__?: unknown }).__ORVIX_SHELL__;
    for (const script of entries()) script.remove();
    frames.length = 0;
  });

  it("starts the entry at once in a browser tab and in a HUD", () => {
    runEntryStart(null);
    expect(entries().map((script) => script.getAttribute("src"))).toEqual(["./assets/entry.js"]);
    entries()[0].remove();
    document.documentElement.setAttribute("data-window", "hud");
    runEntryStart("hud");
    expect(entries()).toHaveLength(1);
  });

  // Started at once, its work would come before the frame's first paint.
  it("starts the main window's entry once, in the task after the frame that follows the load", () => {
    vi.useFakeTimers();
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    expect(document.readyState).toBe("complete");
    runEntryStart("main");
    expect(entries()).toHaveLength(0);
    expect(frames).toHaveLength(1);
    frames[0](0);
    expect(entries()).toHaveLength(0);
    vi.advanceTimersByTime(0);
    expect(entries()).toHaveLength(1);
    expect(entries()[0].crossOrigin).toBe("");
    vi.advanceTimersByTime(1000);
    expect(entries()).toHaveLength(1);
  });

  it("starts the main window's entry 150 ms after the load where no frame comes", () => {
    vi.useFakeTimers();
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    runEntryStart("main");
    vi.advanceTimersByTime(149);
    expect(entries()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(entries()).toHaveLength(1);
    frames[0](0);
    vi.advanceTimersByTime(10);
    expect(entries()).toHaveLength(1);
  });
});
