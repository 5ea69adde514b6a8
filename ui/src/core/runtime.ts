// What the page can find of its host. The desktop shell injects one IPC object before any page
// script runs; the native HUD panel injects its own page bridge (and marks the document itself).

/** Sizes and positions as the shell's window API takes and gives them. */
export interface WindowSize {
  width: number;
  height: number;
}
export interface WindowPosition {
  x: number;
  y: number;
}

/** The shell's API of the page's own window; every call may be missing or fail. */
export interface ShellCurrentWindow {
  label?: string;
  show?(): Promise<unknown>;
  hide?(): Promise<unknown>;
  setFocus?(): Promise<unknown>;
  isVisible?(): Promise<unknown>;
  startDragging?(): Promise<unknown>;
  scaleFactor?(): Promise<unknown>;
  outerPosition?(): Promise<unknown>;
  outerSize?(): Promise<unknown>;
  setSize?(size: WindowSize): Promise<unknown>;
  setPosition?(position: WindowPosition): Promise<unknown>;
  setCursorIcon?(icon: string): Promise<unknown>;
}

/** The shell's IPC object: invoke a command by name, listen to an event, the page's window. */
export interface ShellIpc {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(
    event: string,
    handler: (event: { event: string; payload: unknown }) => void,
  ): Promise<() => void>;
  currentWindow?: ShellCurrentWindow;
}

/** The native HUD panel's page bridge. */
export interface NativeHudBridge {
  request(method: string, params?: Record<string, unknown>): Promise<unknown>;
  subscribe(eventName: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
  /**
   * The page draws the host's show number `show` with this pill, in its frames stamped with
   * `pill.frame` (see native_pill.ts) and on.
   */
  painted?(show: number, pill: NativeHudPill): void;
}

/** A pill the native HUD page draws: its HUD size, its width (its height in proportion), and
 * the stamp of the frames that show it. */
export interface NativeHudPill {
  size: "small" | "medium" | "large";
  width: number;
  frame?: number;
}

declare global {
  interface Window {
    __ORVIX_SHELL__?: ShellIpc;
    __ORVIX_NATIVE_HUD__?: NativeHudBridge;
  }
}

/** Text in the user agent of the shell's web views. */
export const SHELL_USER_AGENT_MARK = "OrvixShell";

export function hasShellGlobals(win: Window = window): boolean {
  const ipc = win.__ORVIX_SHELL__;
  if (typeof ipc === "object" && ipc !== null) return true;
  const ua = win.navigator?.userAgent ?? "";
  return ua.includes(SHELL_USER_AGENT_MARK);
}

/** Whether the shell's globals were there when the page's script loaded. */
export const shellPresentAtLoad: boolean = typeof window !== "undefined" && hasShellGlobals(window);

/**
 * A page in an ordinary browser tab: served over http(s) to a browser that is not one of the
 * shell's web views (those load the embedded pages from their own scheme and name the shell in
 * their user agent). The headless host's pages are such tabs: they have the shell's bridge but no
 * native window, so no title bar to make room for and nothing behind the page to show through.
 * The native HUD panel's page is never one.
 */
export function isBrowserTab(win: Window, runtime: string): boolean {
  if (runtime !== "desktop" && runtime !== "web") return false;
  const protocol = win.location?.protocol ?? "";
  if (protocol !== "http:" && protocol !== "https:") return false;
  return !(win.navigator?.userAgent ?? "").includes(SHELL_USER_AGENT_MARK);
}

/** The label of the page's shell window, when the shell tells it. */
export function shellWindowLabel(win: Window): string | null {
  const label = win.__ORVIX_SHELL__?.currentWindow?.label;
  return typeof label === "string" && label ? label : null;
}

/** The runtime written on the root: "desktop", "native-hud" or "web". */
export function documentRuntime(doc: Document = document): string {
  return doc.documentElement.getAttribute("data-runtime") ?? "web";
}

/** Whether the page has a native window of the shell to drag, resize and set a cursor on. */
export function hasNativeWindow(doc: Document = document): boolean {
  const root = doc.documentElement;
  return root.getAttribute("data-runtime") === "desktop" && root.getAttribute("data-host") !== "browser";
}
