import { describe, expect, it } from "vitest";

import {
  CoreEventSubscriptionError,
  CoreRequestFailedError,
  CoreRuntimeUnavailableError,
  CoreTimeoutError,
  WindowOperationError,
  errorMessage,
  normalizeErrorText,
} from "./errors";

describe("normalizeErrorText", () => {
  it.each([
    [new Error("  Unknown method: nope \n"), "Unknown method: nope"],
    [new Error("   "), "fallback"],
    [new Error(""), "fallback"],
    ["  plain text  ", "plain text"],
    ["   ", "fallback"],
    [{ message: "not an Error" }, "fallback"],
    [42, "fallback"],
    [null, "fallback"],
    [undefined, "fallback"],
  ])("%o gives %s", (cause, text) => {
    expect(normalizeErrorText(cause, "fallback")).toBe(text);
  });

  it("falls back to Unknown error for screens", () => {
    expect(errorMessage({})).toBe("Unknown error");
    expect(errorMessage("Lock poisoned")).toBe("Lock poisoned");
  });
});

describe("error kinds", () => {
  it("carry their tags, fields and texts", () => {
    const unavailable = new CoreRuntimeUnavailableError("get_config");
    expect(unavailable).toBeInstanceOf(Error);
    expect(unavailable._tag).toBe("CoreRuntimeUnavailableError");
    expect(unavailable.method).toBe("get_config");
    expect(unavailable.message).toBe("Desktop runtime not available");

    expect(new CoreRequestFailedError("ping", new Error(" Lock poisoned ")).message).toBe("Lock poisoned");
    expect(new CoreRequestFailedError("ping", {}).message).toBe("Core request failed (ping)");

    const timeout = new CoreTimeoutError("ping", 1500);
    expect(timeout.timeoutMs).toBe(1500);
    expect(timeout.message).toBe("Core request timed out after 1500ms (ping)");

    const subscription = new CoreEventSubscriptionError("orvix-core-event", undefined);
    expect(subscription.eventName).toBe("orvix-core-event");
    expect(subscription.message).toBe("Core event subscription failed (orvix-core-event)");
  });

  it.each([
    ["importWindowApi", "Window API unavailable"],
    ["importDpiApi", "DPI API unavailable"],
    ["startDragging", "startDragging failed"],
    ["scaleFactor", "scaleFactor failed"],
    ["outerPosition", "outerPosition failed"],
    ["outerSize", "outerSize failed"],
    ["setCursorIcon", "setCursorIcon failed"],
  ] as const)("window operation %s reads %s", (operation, text) => {
    const error = new WindowOperationError(operation);
    expect(error._tag).toBe("WindowOperationError");
    expect(error.operation).toBe(operation);
    expect(error.message).toBe(text);
  });
});
