import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeAll, describe, expect, it } from "vitest";

import type { FakeEnvironment } from "../test/fake_env";
import { renderScreen } from "../test/screens";
import { flush, unmountAll } from "../test/render";
import { NAV_ICONS } from "./nav_icons";
import { loadAllScreens } from "./screens";
import { staticFrameMarkup, staticFrameScript } from "./static_frame";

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
