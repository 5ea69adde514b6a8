// The error kinds of the core bridge. Each is an Error whose message is the text shown to the
// user, tagged by `_tag` so screens can tell them apart without instanceof chains.

/** Trimmed message of an Error, or a trimmed non-blank string, else the fallback. */
export function normalizeErrorText(cause: unknown, fallback: string): string {
  if (cause instanceof Error) {
    const text = typeof cause.message === "string" ? cause.message.trim() : "";
    return text || fallback;
  }
  if (typeof cause === "string" && cause.trim()) return cause.trim();
  return fallback;
}

/** What screens show for any rejection: its message, or "Unknown error". */
export function errorMessage(reason: unknown): string {
  return normalizeErrorText(reason, "Unknown error");
}

export class CoreRuntimeUnavailableError extends Error {
  readonly _tag = "CoreRuntimeUnavailableError" as const;
  readonly method: string;
  constructor(method: string) {
    super("Desktop runtime not available");
    this.name = this._tag;
    this.method = method;
  }
}

export class CoreRequestFailedError extends Error {
  readonly _tag = "CoreRequestFailedError" as const;
  readonly method: string;
  constructor(method: string, cause: unknown) {
    super(normalizeErrorText(cause, `Core request failed (${method})`));
    this.name = this._tag;
    this.method = method;
  }
}

export class CoreTimeoutError extends Error {
  readonly _tag = "CoreTimeoutError" as const;
  readonly method: string;
  readonly timeoutMs: number;
  constructor(method: string, timeoutMs: number) {
    super(`Core request timed out after ${timeoutMs}ms (${method})`);
    this.name = this._tag;
    this.method = method;
    this.timeoutMs = timeoutMs;
  }
}

export class CoreEventSubscriptionError extends Error {
  readonly _tag = "CoreEventSubscriptionError" as const;
  readonly eventName: string;
  constructor(eventName: string, cause: unknown) {
    super(normalizeErrorText(cause, `Core event subscription failed (${eventName})`));
    this.name = this._tag;
    this.eventName = eventName;
  }
}

export type WindowOperation =
  | "importWindowApi"
  | "importDpiApi"
  | "startDragging"
  | "scaleFactor"
  | "outerPosition"
  | "outerSize"
  | "setCursorIcon";

const WINDOW_OPERATION_TEXT: Record<WindowOperation, string> = {
  importWindowApi: "Window API unavailable",
  importDpiApi: "DPI API unavailable",
  startDragging: "startDragging failed",
  scaleFactor: "scaleFactor failed",
  outerPosition: "outerPosition failed",
  outerSize: "outerSize failed",
  setCursorIcon: "setCursorIcon failed",
};

export class WindowOperationError extends Error {
  readonly _tag = "WindowOperationError" as const;
  readonly operation: WindowOperation;
  constructor(operation: WindowOperation) {
    super(WINDOW_OPERATION_TEXT[operation]);
    this.name = this._tag;
    this.operation = operation;
  }
}

export type CoreError =
  | CoreRuntimeUnavailableError
  | CoreRequestFailedError
  | CoreTimeoutError
  | CoreEventSubscriptionError;
