// The page's first step: the root attributes, then the choice between the HUD view and the main
// application.
import { isBrowserTab } from "./core/runtime";
import { readStoredFlag } from "./lib/stored";

export const REDUCE_TRANSPARENCY_KEY = "orvix.reduceTransparency";
/** A viewport this small (in CSS pixels, both sides above 0) is a HUD even without data-window. */
export const HUD_MAX_WIDTH = 260;
export const HUD_MAX_HEIGHT = 120;

/** A non-blank runtime other than "web" stays; otherwise "desktop" inside the shell, else "web". */
export function chooseRuntime(current: string | null, shellPresent: boolean): string {
  const value = (current ?? "").trim();
  if (value && value !== "web") return current as string;
  return shellPresent ? "desktop" : "web";
}

/** "1" only when storage holds exactly "1"; unreadable storage counts as "0". */
export function readReduceTransparency(getStorage: () => Storage | null): "1" | "0" {
  return readStoredFlag(REDUCE_TRANSPARENCY_KEY, getStorage) ? "1" : "0";
}

/** A HUD by data-window, by the shell's window label, or by a viewport of HUD size. */
export function isHudPage(dataWindow: string | null, width: number, height: number, windowLabel: string | null = null): boolean {
  if (dataWindow === "hud" || windowLabel === "hud") return true;
  return width > 0 && height > 0 && width <= HUD_MAX_WIDTH && height <= HUD_MAX_HEIGHT;
}

export interface BootResult {
  runtime: string;
  hud: boolean;
}

/**
 * Writes data-runtime, data-reduce-transparency, data-host ("browser" for a page in a browser tab)
 * and, for a HUD, data-window on the root.
 */
export function bootDocument(doc: Document, win: Window, shellPresent: boolean, windowLabel: string | null = null): BootResult {
  const root = doc.documentElement;
  const runtime = chooseRuntime(root.getAttribute("data-runtime"), shellPresent);
  root.setAttribute("data-runtime", runtime);
  root.setAttribute(
    "data-reduce-transparency",
    readReduceTransparency(() => win.localStorage),
  );
  if (isBrowserTab(win, runtime)) root.setAttribute("data-host", "browser");
  else root.removeAttribute("data-host");
  const hud = isHudPage(root.getAttribute("data-window"), win.innerWidth, win.innerHeight, windowLabel);
  if (hud) root.setAttribute("data-window", "hud");
  return { runtime, hud };
}
