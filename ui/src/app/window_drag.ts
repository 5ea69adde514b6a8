// Dragging the main window by its drag regions (sidebar header, pane header, title-bar strip).
import type { MouseEvent as ReactMouseEvent } from "react";

import { hasNativeWindow } from "../core/runtime";
import { windowApi } from "../core/window_api";

const INTERACTIVE = [
  "button",
  "a",
  "input",
  "textarea",
  "select",
  '[contenteditable]:not([contenteditable="false"])',
  '[role="button"]',
  '[role="link"]',
  "[data-no-window-drag]",
].join(",");

/** Whether the target is inside something the user means to operate rather than drag. */
export function isInteractiveTarget(target: EventTarget | null): boolean {
  const element = target instanceof Element ? target : null;
  return element !== null && element.closest(INTERACTIVE) !== null;
}

/** Mouse-down handler of a drag region: starts a native window drag; failures are swallowed. */
export function startWindowDrag(event: ReactMouseEvent | MouseEvent, win: Window = window): void {
  if (event.button !== 0) return;
  if (!hasNativeWindow(win.document)) return;
  if (isInteractiveTarget(event.target)) return;
  event.preventDefault();
  try {
    windowApi(win)
      .startDragging()
      .catch(() => undefined);
  } catch {
    // No window API: nothing to drag.
  }
}
