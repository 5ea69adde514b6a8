// Resizing the web-view HUD window from a bottom corner at a fixed aspect: the top edge stays,
// the opposite bottom corner keeps its side.
import type { MouseEvent as ReactMouseEvent } from "react";

import { hasNativeWindow } from "../core/runtime";
import { windowApi, type WindowApi } from "../core/window_api";

export type HudCorner = "bottom-left" | "bottom-right";

export interface CornerResizeOptions {
  aspectWidth: number;
  aspectHeight: number;
  corner: HudCorner;
  minWidth: number;
  maxWidth: number;
}

export interface CornerGeometry {
  /** Logical start width and position. */
  width: number;
  x: number;
  y: number;
}

/** The window's size and position for a pointer movement (dx, dy) since the press. */
export function cornerResizeTarget(
  start: CornerGeometry,
  dx: number,
  dy: number,
  options: CornerResizeOptions,
): { width: number; height: number; x: number; y: number } {
  const aspect = options.aspectWidth / options.aspectHeight;
  const horizontal = options.corner === "bottom-right" ? dx : -dx;
  const vertical = dy * aspect;
  const delta = Math.abs(horizontal) >= Math.abs(vertical) ? horizontal : vertical;
  const width = Math.min(options.maxWidth, Math.max(options.minWidth, Math.round(start.width + delta)));
  const x = options.corner === "bottom-left" ? Math.round(start.x + (start.width - width)) : start.x;
  return { width, height: Math.round(width / aspect), x, y: start.y };
}

/**
 * Starts a corner resize on a primary-button press, in the shell's own window only. Moves are
 * applied at most once per animation frame; mouse-up applies the last one at once. Window API
 * failures end the resize silently.
 */
export function startCornerResize(
  event: ReactMouseEvent | MouseEvent,
  options: CornerResizeOptions,
  win: Window = window,
  api: WindowApi = windowApi(win),
): void {
  if (event.button !== 0 || !hasNativeWindow(win.document)) return;
  const startX = event.screenX;
  const startY = event.screenY;
  if (!Number.isFinite(startX) || !Number.isFinite(startY)) return;
  event.preventDefault();
  event.stopPropagation();

  let geometry: CornerGeometry | null = null;
  let failed = false;
  let pointer: { dx: number; dy: number } | null = null;
  let frame: number | null = null;

  const apply = () => {
    frame = null;
    if (!geometry || !pointer || failed) return;
    const target = cornerResizeTarget(geometry, pointer.dx, pointer.dy, options);
    api.setSize({ width: target.width, height: target.height }).catch(() => undefined);
    if (options.corner === "bottom-left") api.setPosition({ x: target.x, y: target.y }).catch(() => undefined);
  };
  const onMove = (move: MouseEvent) => {
    pointer = { dx: move.screenX - startX, dy: move.screenY - startY };
    if (frame === null) frame = win.requestAnimationFrame(apply);
  };
  const onUp = () => {
    win.removeEventListener("mousemove", onMove);
    win.removeEventListener("mouseup", onUp);
    if (frame !== null) {
      win.cancelAnimationFrame(frame);
      apply();
    }
  };
  win.addEventListener("mousemove", onMove);
  win.addEventListener("mouseup", onUp);

  (async () => {
    const scale = Math.max(1, await api.scaleFactor());
    const position = await api.outerPosition();
    const size = await api.outerSize();
    geometry = { width: size.width / scale, x: position.x / scale, y: position.y / scale };
    if (pointer && frame === null) frame = win.requestAnimationFrame(apply);
  })().catch(() => {
    failed = true;
    onUp();
  });
}

/** Sets the shell window's cursor (in its own window only); failures are swallowed. */
export function setWindowCursor(name: string, win: Window = window, api: WindowApi = windowApi(win)): void {
  if (!hasNativeWindow(win.document)) return;
  api.setCursorIcon(name).catch(() => undefined);
}
