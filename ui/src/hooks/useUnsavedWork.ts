import { useEffect } from "react";

/**
 * The message handler through which the desktop shell hears that the page holds unsaved work or no
 * longer does. The shell does not let a hidden window's page go while it holds such work, and lets
 * it go once this says the work is gone (saved, reverted, the dialog closed). A browser tab asks
 * before it reloads through "beforeunload".
 */
export const UNSAVED_WORK_HANDLER = "orvixUnsavedWork";

interface MessageHandler {
  postMessage(body: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

const holders = new Set<symbol>();

// Set only while something is held: a page with nothing to lose unloads without a question, and
// a browser keeps its fast back-forward cache for it.
function askBeforeUnload(event: BeforeUnloadEvent) {
  event.preventDefault();
  // Older engines ask only when a text is returned this way.
  event.returnValue = "";
}

function tellShell(holding: boolean) {
  try {
    window.webkit?.messageHandlers?.[UNSAVED_WORK_HANDLER]?.postMessage(holding);
  } catch {
    // A page without the shell's handler: a browser tab asks through "beforeunload" alone.
  }
}

/** Marks work the page must not lose silently; the returned function lets it go again. */
export function holdUnsavedWork(): () => void {
  const token = Symbol("unsaved work");
  holders.add(token);
  if (holders.size === 1) {
    window.addEventListener("beforeunload", askBeforeUnload);
    tellShell(true);
  }
  return () => {
    if (!holders.delete(token) || holders.size > 0) return;
    window.removeEventListener("beforeunload", askBeforeUnload);
    tellShell(false);
  };
}

/** Holds unsaved work while `holding` is true and the component is mounted. */
export function useUnsavedWork(holding: boolean): void {
  useEffect(() => (holding ? holdUnsavedWork() : undefined), [holding]);
}
