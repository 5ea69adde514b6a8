// The desktop the page is shown on. The core, its windows and a browser tab on its loopback host
// all run on one machine, so the page's own platform is the user's desktop: it decides the names
// of keys and of the system's places in the texts.

type NavigatorWithData = Navigator & { userAgentData?: { platform?: string } };

/** The platform the browser reports, else its user agent (a web view may leave the platform blank). */
export function platformText(): string {
  const nav = navigator as NavigatorWithData;
  const platform = `${nav.userAgentData?.platform ?? ""} ${nav.platform ?? ""}`.trim();
  return platform || (nav.userAgent ?? "");
}

/** Whether the page runs on a Mac; everywhere else the keyboard is a PC keyboard. */
export function isMacPlatform(text: string = platformText()): boolean {
  return /mac/i.test(text);
}

/**
 * Whether the managed Qwen runtime can run here. It is set up only on Apple Silicon Macs, so a
 * page on any other system (the app's web view or the loopback host's tab run on the same machine
 * as the core) cannot use it, unless the core already reports its runtime as ready.
 */
export function qwenRuntimeSupported(platform: string, runtimeReady: boolean): boolean {
  return runtimeReady || isMacPlatform(platform);
}

export const QWEN_UNAVAILABLE_REASON =
  "Qwen3-ASR runs on the MLX runtime, which needs an Apple Silicon Mac. Whisper runs on this computer.";
