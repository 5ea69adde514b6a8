// The navigation entries: the shared table (the tray reads its own copy of the same file) plus
// what only the UI needs, the icon and the pane header defaults.
import table from "./navigation-entrypoints.json" with { type: "json" };

export type NavKey = "settings" | "history" | "dictionary" | "diagnostics" | "models" | "assistant";

export interface NavigationEntrypoint {
  key: NavKey;
  label: string;
  path: string;
  sidebarVisible?: boolean;
  trayVisible?: boolean;
}

/** Outline icon names (lucide's component names). */
export type NavIcon = "SlidersHorizontal" | "Clock" | "BookOpen" | "Activity" | "Boxes" | "Bot";

export interface NavigationEntry extends NavigationEntrypoint {
  icon: NavIcon;
  paneTitle: string;
  paneSubtitle: string;
}

const UI_DETAILS: Record<NavKey, Pick<NavigationEntry, "icon" | "paneTitle" | "paneSubtitle">> = {
  settings: { icon: "SlidersHorizontal", paneTitle: "Settings", paneSubtitle: "Configure app, Whisper, and hotkeys" },
  history: { icon: "Clock", paneTitle: "History", paneSubtitle: "Recent dictations stored locally" },
  dictionary: { icon: "BookOpen", paneTitle: "Dictionary", paneSubtitle: "Custom term replacements before insertion" },
  diagnostics: { icon: "Activity", paneTitle: "Diagnostics", paneSubtitle: "Live system status" },
  models: { icon: "Boxes", paneTitle: "Models", paneSubtitle: "Download and manage local speech models" },
  assistant: { icon: "Bot", paneTitle: "Assistant", paneSubtitle: "Connect Codex and run voice actions" },
};

export const NAV_ENTRYPOINTS: readonly NavigationEntrypoint[] = table as NavigationEntrypoint[];

export const NAV_ENTRIES: readonly NavigationEntry[] = NAV_ENTRYPOINTS.map((entry) => ({
  ...entry,
  ...UI_DETAILS[entry.key],
}));

/** The sidebar's entries: those whose sidebarVisible is not false, in table order. */
export function sidebarEntries(): NavigationEntry[] {
  return NAV_ENTRIES.filter((entry) => entry.sidebarVisible !== false);
}

export const ROUTE_PREFIXES: ReadonlyArray<[string, NavKey]> = [
  ["/settings", "settings"],
  ["/history", "history"],
  ["/dictionary", "dictionary"],
  ["/diagnostics", "diagnostics"],
  ["/models", "models"],
  ["/whisper", "models"],
  ["/assistant", "assistant"],
];

/** The route key of a path, by the first prefix it starts with; none gives settings. */
export function routeKeyForPath(path: string): NavKey {
  for (const [prefix, key] of ROUTE_PREFIXES) if (path.startsWith(prefix)) return key;
  return "settings";
}

export function navEntry(key: NavKey): NavigationEntry {
  return NAV_ENTRIES.find((entry) => entry.key === key) ?? { key, label: key, path: `/${key}`, ...UI_DETAILS[key] };
}
