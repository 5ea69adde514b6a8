import { describe, expect, it } from "vitest";

import raw from "./navigation-entrypoints.json?raw";
import { NAV_ENTRIES, navEntry, routeKeyForPath, sidebarEntries } from "./navigation";

describe("navigation-entrypoints.json", () => {
  it("holds the six entries in order", () => {
    expect(JSON.parse(raw)).toEqual([
      { key: "settings", label: "Settings", path: "/settings", sidebarVisible: true, trayVisible: true },
      { key: "history", label: "History", path: "/history", sidebarVisible: true, trayVisible: true },
      { key: "dictionary", label: "Dictionary", path: "/dictionary", sidebarVisible: true, trayVisible: true },
      { key: "diagnostics", label: "Diagnostics", path: "/diagnostics", sidebarVisible: true, trayVisible: true },
      { key: "models", label: "Models", path: "/models", sidebarVisible: true, trayVisible: true },
      { key: "assistant", label: "Assistant", path: "/assistant", sidebarVisible: false, trayVisible: false },
    ]);
  });

  it("is a two-space indented array with the keys in their fixed order", () => {
    const entries = JSON.parse(raw) as Record<string, unknown>[];
    for (const entry of entries) {
      expect(Object.keys(entry)).toEqual(["key", "label", "path", "sidebarVisible", "trayVisible"]);
    }
    expect(raw.trimEnd()).toBe(JSON.stringify(entries, null, 2));
  });
});

describe("navigation entries", () => {
  it("add icons and pane header defaults", () => {
    expect(NAV_ENTRIES.map((e) => [e.key, e.icon, e.paneTitle, e.paneSubtitle])).toEqual([
      ["settings", "SlidersHorizontal", "Settings", "Configure app, Whisper, and hotkeys"],
      ["history", "Clock", "History", "Recent dictations stored locally"],
      ["dictionary", "BookOpen", "Dictionary", "Custom term replacements before insertion"],
      ["diagnostics", "Activity", "Diagnostics", "Live system status"],
      ["models", "Boxes", "Models", "Download and manage local speech models"],
      ["assistant", "Bot", "Assistant", "Connect Codex and run voice actions"],
    ]);
  });

  it("leave the assistant out of the sidebar", () => {
    expect(sidebarEntries().map((e) => e.key)).toEqual(["settings", "history", "dictionary", "diagnostics", "models"]);
  });

  it.each([
    ["/settings", "settings"],
    ["/settings?section=hotkeys", "settings"],
    ["/history", "history"],
    ["/dictionary", "dictionary"],
    ["/diagnostics", "diagnostics"],
    ["/models", "models"],
    ["/models/whisper", "models"],
    ["/modelsx", "models"],
    ["/whisper", "models"],
    ["/assistant", "assistant"],
    ["/", "settings"],
    ["/unknown", "settings"],
    ["", "settings"],
  ])("route key of %s is %s", (path, key) => {
    expect(routeKeyForPath(path)).toBe(key);
  });

  it("give the pane title by prefix", () => {
    expect(navEntry(routeKeyForPath("/models/anything")).paneTitle).toBe("Models");
    expect(navEntry(routeKeyForPath("/nowhere")).paneTitle).toBe("Settings");
  });
});
