import { act, useEffect } from "react";
import { MemoryRouter, Route, Routes, useNavigate } from "react-router-dom";
import { afterEach, beforeAll, describe, expect, it } from "vitest";

import { CONFIG_CHANGED_EVENT } from "../core/events";
import { useConfig } from "../hooks/useConfig";
import { installFakeCore, type FakeEnvironment } from "../test/fake_env";
import { click, flush, render, unmountAll } from "../test/render";
import { AppLayout } from "./AppLayout";
import { AppRoutes } from "./AppRoutes";
import { PaneAccessory, usePane } from "./PaneContext";
import { loadAllScreens } from "./screens";

let env: FakeEnvironment | null = null;

// The screens' chunks, as a page that already showed them has them.
beforeAll(() => loadAllScreens());

afterEach(async () => {
  await unmountAll();
  env?.cleanup();
  env = null;
});

let navigateTo: (path: string) => void = () => undefined;
function NavigateHandle() {
  const navigate = useNavigate();
  useEffect(() => {
    navigateTo = (path) => navigate(path);
  }, [navigate]);
  return null;
}

async function renderAt(path: string, extra?: React.ReactNode) {
  const view = await render(
    <MemoryRouter initialEntries={[path]}>
      <NavigateHandle />
      {extra ?? <AppRoutes />}
    </MemoryRouter>,
  );
  await flush();
  return view;
}

async function go(path: string) {
  await act(async () => navigateTo(path));
  await flush();
}

const title = () => document.querySelector("[data-pane-header] h1")?.textContent;
const subtitle = () => document.querySelector("[data-pane-header] p")?.textContent;

describe("AppLayout", () => {
  it("lists the sidebar entries in table order, the assistant left out, the current one marked", async () => {
    env = installFakeCore();
    await renderAt("/history");
    const links = Array.from(document.querySelectorAll("[data-sidebar] nav a"));
    expect(links.map((a) => a.textContent)).toEqual(["Settings", "History", "Dictionary", "Diagnostics", "Models"]);
    expect(links.map((a) => a.getAttribute("href"))).toEqual(["/settings", "/history", "/dictionary", "/diagnostics", "/models"]);
    expect(document.querySelector('[data-nav-key="history"]')?.getAttribute("aria-current")).toBe("page");
    expect(document.querySelector("[data-sidebar] img")?.getAttribute("alt")).toBe("Orvix logo");
    expect(document.querySelector("[data-sidebar]")?.textContent).toContain(`© ${new Date().getFullYear()} Orvix`);
    expect(title()).toBe("History");
    expect(subtitle()).toBe("Recent dictations stored locally");
  });

  it("shows Action Needed on Diagnostics while a permission is missing, and rechecks on focus", async () => {
    env = installFakeCore({ permissions: { inputMonitoring: false } });
    await renderAt("/settings");
    const badge = () => document.querySelector('[data-nav-key="diagnostics"] [data-variant="warning"]')?.textContent;
    expect(badge()).toBe("Action Needed");
    const asked = env.core.callsOf("get_diagnostics_snapshot").length;

    env.core.permissions.inputMonitoring = true;
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await flush();
    expect(env.core.callsOf("get_diagnostics_snapshot").length).toBe(asked + 1);
    expect(badge()).toBeUndefined();

    // A failed check keeps the last answer.
    env.core.permissions.microphone = false;
    env.core.fail("get_diagnostics_snapshot", "Lock poisoned");
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await flush();
    expect(badge()).toBeUndefined();
  });

  it("shows no badge when the core cannot be reached", async () => {
    await renderAt("/settings");
    expect(document.querySelector('[data-variant="warning"]')).toBeNull();
    expect(title()).toBe("Settings");
  });

  it("resets the pane header to the route's defaults when the route changes", async () => {
    env = installFakeCore();
    function Changer() {
      const { setTitle, setSubtitle } = usePane();
      useEffect(() => {
        setTitle("Custom");
        setSubtitle("Changed by the screen");
      }, [setTitle, setSubtitle]);
      return (
        <section data-screen="changer">
          <PaneAccessory>
            <button type="button">Refresh</button>
          </PaneAccessory>
        </section>
      );
    }
    await renderAt(
      "/diagnostics",
      <Routes>
        <Route path="/" element={<AppLayout />}>
          <Route path="diagnostics" element={<Changer />} />
          <Route path="models" element={<section data-screen="models" />} />
        </Route>
      </Routes>,
    );
    expect(title()).toBe("Custom");
    expect(subtitle()).toBe("Changed by the screen");
    expect(document.querySelector("[data-pane-accessory]")?.textContent).toBe("Refresh");
    expect(document.querySelector("[data-pane-accessory]")?.hasAttribute("data-no-window-drag")).toBe(true);

    await go("/models");
    expect(title()).toBe("Models");
    expect(subtitle()).toBe("Download and manage local speech models");
    expect(document.querySelector("[data-pane-accessory]")?.childElementCount).toBe(0);
  });

  it("refuses usePane outside the provider", async () => {
    function Outside() {
      usePane();
      return null;
    }
    const errors: unknown[] = [];
    const onError = (event: ErrorEvent) => {
      errors.push(event.error);
      event.preventDefault();
    };
    window.addEventListener("error", onError);
    const original = console.error;
    console.error = () => undefined;
    try {
      await expect(render(<Outside />)).rejects.toThrow("usePane must be used within PaneProvider");
    } finally {
      console.error = original;
      window.removeEventListener("error", onError);
    }
  });

  it("marks the sidebar header, pane header and title-bar strip as drag regions", async () => {
    env = installFakeCore();
    await renderAt("/settings");
    expect(document.querySelectorAll("[data-drag-region]").length).toBe(3);
    expect(document.querySelector("[data-pane-header]")?.hasAttribute("data-drag-region")).toBe(true);
  });
});

describe("routes", () => {
  it("shows a not-found pane with a way back for an unknown address", async () => {
    env = installFakeCore();
    await renderAt("/nowhere/at-all");
    expect(document.querySelector("[data-screen]")?.getAttribute("data-screen")).toBe("not-found");
    expect(title()).toBe("Page Not Found");
    expect(document.querySelector("[data-screen]")?.textContent).toContain("#/nowhere/at-all");
    const back = Array.from(document.querySelectorAll("button")).find((b) => b.textContent?.includes("Back to Settings"));
    await click(back!);
    await flush();
    expect(document.querySelector("[data-screen]")?.getAttribute("data-screen")).toBe("settings");
    expect(title()).toBe("Settings");
  });

});

describe("useConfig", () => {
  it("loads the configuration and reloads on orvix-config-changed", async () => {
    env = installFakeCore({ config: { hudSize: "small" } });
    let seen: string[] = [];
    function Reader() {
      const { config } = useConfig();
      if (config) seen.push(config.hudSize);
      return null;
    }
    await render(<Reader />);
    await flush();
    expect(seen.at(-1)).toBe("small");
    seen = [];
    env.core.config.hudSize = "large";
    await act(async () => {
      window.dispatchEvent(new Event(CONFIG_CHANGED_EVENT));
    });
    await flush();
    expect(seen.at(-1)).toBe("large");
    expect(env.core.callsOf("get_config")).toHaveLength(2);
  });
});
