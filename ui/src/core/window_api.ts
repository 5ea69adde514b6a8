// The page's own window through the shell's page API. Each call fails with a WindowOperationError
// of its kind; callers that must never surface window errors swallow them.
import { WindowOperationError, type WindowOperation } from "./errors";
import type { ShellCurrentWindow, WindowPosition, WindowSize } from "./runtime";

function currentWindow(win: Window): ShellCurrentWindow {
  const api = win.__ORVIX_SHELL__?.currentWindow;
  if (!api) throw new WindowOperationError("importWindowApi");
  return api;
}

async function call<T>(
  win: Window,
  operation: WindowOperation,
  pick: (api: ShellCurrentWindow) => (() => Promise<unknown>) | undefined,
  read: (value: unknown) => T | null = (value) => value as T,
): Promise<T> {
  const fn = pick(currentWindow(win));
  if (!fn) throw new WindowOperationError(operation);
  let value: unknown;
  try {
    value = await fn();
  } catch {
    throw new WindowOperationError(operation);
  }
  const result = read(value);
  if (result === null) throw new WindowOperationError(operation);
  return result;
}

function finite(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function size(value: unknown): WindowSize | null {
  const v = value as Partial<WindowSize> | null;
  const width = finite(v?.width);
  const height = finite(v?.height);
  return width === null || height === null ? null : { width, height };
}

function position(value: unknown): WindowPosition | null {
  const v = value as Partial<WindowPosition> | null;
  const x = finite(v?.x);
  const y = finite(v?.y);
  return x === null || y === null ? null : { x, y };
}

export interface WindowApi {
  startDragging(): Promise<void>;
  scaleFactor(): Promise<number>;
  outerPosition(): Promise<WindowPosition>;
  outerSize(): Promise<WindowSize>;
  setSize(size: WindowSize): Promise<void>;
  setPosition(position: WindowPosition): Promise<void>;
  setCursorIcon(icon: string): Promise<void>;
  setFocus(): Promise<void>;
}

/** The window API of `win`'s shell window (sizes and positions in logical pixels). */
export function windowApi(win: Window = window): WindowApi {
  const done = () => undefined;
  return {
    startDragging: () => call(win, "startDragging", (api) => api.startDragging?.bind(api), done),
    scaleFactor: () => call(win, "scaleFactor", (api) => api.scaleFactor?.bind(api), finite),
    outerPosition: () => call(win, "outerPosition", (api) => api.outerPosition?.bind(api), position),
    outerSize: () => call(win, "outerSize", (api) => api.outerSize?.bind(api), size),
    // Logical sizes and positions need the shell's DPI-aware calls.
    setSize: async (value) => {
      const api = currentWindow(win);
      if (!api.setSize) throw new WindowOperationError("importDpiApi");
      await api.setSize({ width: value.width, height: value.height });
    },
    setPosition: async (value) => {
      const api = currentWindow(win);
      if (!api.setPosition) throw new WindowOperationError("importDpiApi");
      await api.setPosition({ x: value.x, y: value.y });
    },
    setCursorIcon: (icon) => call(win, "setCursorIcon", (api) => api.setCursorIcon?.bind(api, icon), done),
    setFocus: async () => {
      const api = currentWindow(win);
      await api.setFocus?.();
    },
  };
}
