// What the page can find of its host. The desktop shell injects one IPC object before any page
// script runs; the native HUD panel injects its own page bridge (and marks the document itself).

/** The shell's IPC object: invoke a command by name, listen to an event. */
export interface ShellIpc {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(
    event: string,
    handler: (event: { event: string; payload: unknown }) => void,
  ): Promise<() => void>;
}

/** The native HUD panel's page bridge. */
export interface NativeHudBridge {
  request(method: string, params?: Record<string, unknown>): Promise<unknown>;
  subscribe(eventName: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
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
