// The screens' code, each in a chunk of its own, loaded the first time its route is shown (or
// earlier, when the page knows which route it opens on). A screen already loaded renders at
// once, without suspending.
import { createElement, lazy, Suspense, type ComponentType } from "react";

import { routeKeyForPath, type NavKey } from "../navigation";

type Loader = () => Promise<ComponentType>;

const LOADERS: Record<NavKey, Loader> = {
  settings: () => import("../settings/SettingsPage").then((m) => m.SettingsPage),
  history: () => import("../history/HistoryPage").then((m) => m.HistoryPage),
  dictionary: () => import("../dictionary/DictionaryPage").then((m) => m.DictionaryPage),
  diagnostics: () => import("../diagnostics/DiagnosticsPage").then((m) => m.DiagnosticsPage),
  models: () => import("../models/ModelsPage").then((m) => m.ModelsPage),
  assistant: () => import("../assistant/AssistantPage").then((m) => m.AssistantPage),
};

interface ScreenModule {
  promise: Promise<ComponentType> | null;
  loaded: ComponentType | null;
}

const modules = Object.fromEntries(
  Object.keys(LOADERS).map((key) => [key, { promise: null, loaded: null } satisfies ScreenModule]),
) as Record<NavKey, ScreenModule>;

/** Starts loading a screen's code (once); resolves with its component. */
export function loadScreen(key: NavKey): Promise<ComponentType> {
  const entry = modules[key];
  if (!entry.promise) {
    entry.promise = LOADERS[key]().then(
      (component) => (entry.loaded = component),
      (error: unknown) => {
        entry.promise = null;  // a later visit tries again
        throw error;
      },
    );
  }
  return entry.promise;
}

// The first-run wizard beside every route: most starts never show it, so it comes after the frame.
const wizard: ScreenModule = { promise: null, loaded: null };

function loadWizard(): Promise<ComponentType> {
  if (!wizard.promise) {
    wizard.promise = import("../setup/SetupWizard").then(
      (m) => (wizard.loaded = m.SetupWizard),
      (error: unknown) => {
        wizard.promise = null;
        throw error;
      },
    );
  }
  return wizard.promise;
}

const LazyWizard = lazy(() => loadWizard().then((component) => ({ default: component })));

/** The Setup Wizard, rendered as soon as its code is there. */
export function SetupWizardView() {
  return wizard.loaded
    ? createElement(wizard.loaded)
    : createElement(Suspense, { fallback: null }, createElement(LazyWizard));
}

/** Loads every screen's code and the wizard's (tests that render routes without waiting). */
export function loadAllScreens(): Promise<void> {
  return Promise.all([...(Object.keys(LOADERS) as NavKey[]).map(loadScreen), loadWizard()]).then(() => undefined);
}

/** Starts loading the screen of a hash route ("#/history"), so that it arrives with the frame. */
export function preloadScreenForHash(hash: string): Promise<void> {
  const path = hash.startsWith("#") ? hash.slice(1) : hash;
  return loadScreen(routeKeyForPath(path.split("?")[0] || "/")).then(
    () => undefined,
    () => undefined,
  );
}

function lazyScreen(key: NavKey): ComponentType {
  const Lazy = lazy(() => loadScreen(key).then((component) => ({ default: component })));
  function Screen() {
    const loaded = modules[key].loaded;
    // Until its code is there the pane stays empty; the frame around it is already shown.
    return loaded ? createElement(loaded) : createElement(Suspense, { fallback: null }, createElement(Lazy));
  }
  Screen.displayName = `Screen(${key})`;
  return Screen;
}

/** The routed element of each screen. */
export const SCREENS: Readonly<Record<NavKey, ComponentType>> = {
  settings: lazyScreen("settings"),
  history: lazyScreen("history"),
  dictionary: lazyScreen("dictionary"),
  diagnostics: lazyScreen("diagnostics"),
  models: lazyScreen("models"),
  assistant: lazyScreen("assistant"),
};
