import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CORE_EVENT, chooseCoreBridge, createCoreClient, type CoreBridge } from "./bridge";
import type { NativeHudBridge, ShellIpc } from "./runtime";

function fakeShell(): ShellIpc & { invoke: ReturnType<typeof vi.fn>; listen: ReturnType<typeof vi.fn> } {
  return {
    invoke: vi.fn(async () => "shell-result"),
    listen: vi.fn(async () => () => undefined),
  };
}

function fakeNative(): NativeHudBridge & { request: ReturnType<typeof vi.fn>; subscribe: ReturnType<typeof vi.fn> } {
  return {
    request: vi.fn(async () => "native-result"),
    subscribe: vi.fn(() => () => undefined),
  };
}

afterEach(() => {
  delete window.__ORVIX_SHELL__;
  delete window.__ORVIX_NATIVE_HUD__;
  vi.useRealTimers();
});

describe("chooseCoreBridge", () => {
  it("prefers the native HUD bridge", async () => {
    const native = fakeNative();
    const shell = fakeShell();
    window.__ORVIX_NATIVE_HUD__ = native;
    window.__ORVIX_SHELL__ = shell;
    const bridge = chooseCoreBridge(window, true)!;
    await expect(bridge.request("ping", {})).resolves.toBe("native-result");
    expect(native.request).toHaveBeenCalledWith("ping", {});
    expect(shell.invoke).not.toHaveBeenCalled();
  });

  it("uses the native bridge even when the shell's globals are absent", async () => {
    window.__ORVIX_NATIVE_HUD__ = fakeNative();
    expect(chooseCoreBridge(window, false)).not.toBeNull();
  });

  it("invokes core_request through the shell present at load", async () => {
    const shell = fakeShell();
    window.__ORVIX_SHELL__ = shell;
    const bridge = chooseCoreBridge(window, true)!;
    await expect(bridge.request("set_hud_size", { size: "large" })).resolves.toBe("shell-result");
    expect(shell.invoke).toHaveBeenCalledWith("core_request", { method: "set_hud_size", params: { size: "large" } });
  });

  it("ignores a shell object that was not there at load, and finds none without a host", () => {
    window.__ORVIX_SHELL__ = fakeShell();
    expect(chooseCoreBridge(window, false)).toBeNull();
    delete window.__ORVIX_SHELL__;
    expect(chooseCoreBridge(window, true)).toBeNull();
  });
});

describe("coreRequest", () => {
  let bridge: CoreBridge | null;
  const client = createCoreClient(() => bridge);
  const request = vi.fn<(method: string, params: Record<string, unknown>) => Promise<unknown>>();
  const subscribe = vi.fn<(eventName: string, handler: (payload: unknown) => void) => Promise<() => void>>();

  beforeEach(() => {
    request.mockReset();
    subscribe.mockReset();
    bridge = { request, subscribe };
  });

  it("sends the method with empty params by default and resolves with the result", async () => {
    request.mockResolvedValue({ ok: true });
    await expect(client.coreRequest("get_config")).resolves.toEqual({ ok: true });
    expect(request).toHaveBeenCalledWith("get_config", {});
  });

  it("fails at once without a host", async () => {
    bridge = null;
    await expect(client.coreRequest("get_config")).rejects.toMatchObject({
      _tag: "CoreRuntimeUnavailableError",
      method: "get_config",
      message: "Desktop runtime not available",
    });
  });

  it("passes the host's rejection text, normalised", async () => {
    request.mockRejectedValueOnce(new Error(" Unknown method: nope "));
    await expect(client.coreRequest("nope")).rejects.toMatchObject({
      _tag: "CoreRequestFailedError",
      message: "Unknown method: nope",
    });
    request.mockRejectedValueOnce("Missing modelId");
    await expect(client.coreRequest("install_whisper")).rejects.toMatchObject({ message: "Missing modelId" });
    request.mockRejectedValueOnce({ code: 1 });
    await expect(client.coreRequest("ping")).rejects.toMatchObject({ message: "Core request failed (ping)" });
    request.mockImplementationOnce(() => {
      throw new Error("bridge broke");
    });
    await expect(client.coreRequest("ping")).rejects.toMatchObject({ message: "bridge broke" });
  });

  it("times out after 4000 ms by default and drops the late answer", async () => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => undefined;
    request.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const pending = client.coreRequest("get_config");
    const outcome = pending.then(
      () => "resolved",
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(3999);
    answer("late");
    await vi.advanceTimersByTimeAsync(0);
    // Answered just in time.
    await expect(outcome).resolves.toBe("resolved");

    request.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const late = client.coreRequest("get_config").catch((error: Error) => error);
    await vi.advanceTimersByTimeAsync(4000);
    answer("too late");
    await expect(late).resolves.toMatchObject({
      _tag: "CoreTimeoutError",
      timeoutMs: 4000,
      message: "Core request timed out after 4000ms (get_config)",
    });
  });

  it("a ping without an answer fails after 1500 ms", async () => {
    vi.useFakeTimers();
    request.mockReturnValue(new Promise(() => undefined));
    const result = client.coreRequest("ping", {}, { timeoutMs: 1500 }).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(1500);
    await expect(result).resolves.toBe("Core request timed out after 1500ms (ping)");
  });

  it.each([0, -1, Number.POSITIVE_INFINITY, Number.NaN])("time-out %s waits without limit", async (timeoutMs) => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => undefined;
    request.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const pending = client.coreRequest("install_whisper", { modelId: "base" }, { timeoutMs });
    await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
    answer("installed");
    await expect(pending).resolves.toBe("installed");
  });

  it("chooses the bridge again for every request", async () => {
    bridge = null;
    await expect(client.coreRequest("ping")).rejects.toMatchObject({ _tag: "CoreRuntimeUnavailableError" });
    bridge = { request, subscribe };
    request.mockResolvedValue(true);
    await expect(client.coreRequest("ping")).resolves.toBe(true);
  });

  it("reaches the native bridge injected after load", async () => {
    const pageClient = createCoreClient(() => chooseCoreBridge(window, false));
    await expect(pageClient.coreRequest("ping")).rejects.toMatchObject({ _tag: "CoreRuntimeUnavailableError" });
    window.__ORVIX_NATIVE_HUD__ = fakeNative();
    await expect(pageClient.coreRequest("ping")).resolves.toBe("native-result");
  });
});

describe("subscribeCoreEvents", () => {
  it("hands the shell event's payload to the handler and returns the unsubscribe function", async () => {
    const shell = fakeShell();
    const unlisten = vi.fn();
    let deliver: (event: { event: string; payload: unknown }) => void = () => undefined;
    shell.listen.mockImplementation(async (_name: string, handler: typeof deliver) => {
      deliver = handler;
      return unlisten;
    });
    window.__ORVIX_SHELL__ = shell;
    const client = createCoreClient(() => chooseCoreBridge(window, true));
    const handler = vi.fn();
    const unsubscribe = await client.subscribeCoreEvents(handler);
    expect(shell.listen).toHaveBeenCalledWith(CORE_EVENT, expect.any(Function));
    deliver({ event: CORE_EVENT, payload: { type: "state", state: "listening" } });
    expect(handler).toHaveBeenCalledWith({ type: "state", state: "listening" });
    unsubscribe();
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it("accepts the native bridge's synchronous unsubscribe function", async () => {
    const native = fakeNative();
    const remove = vi.fn();
    native.subscribe.mockReturnValue(remove);
    window.__ORVIX_NATIVE_HUD__ = native;
    const client = createCoreClient(() => chooseCoreBridge(window, false));
    const unsubscribe = await client.subscribeCoreEvents(() => undefined);
    expect(native.subscribe).toHaveBeenCalledWith(CORE_EVENT, expect.any(Function));
    unsubscribe();
    expect(remove).toHaveBeenCalledOnce();
  });

  it("reports failures with the host's text or the fallback", async () => {
    const shell = fakeShell();
    window.__ORVIX_SHELL__ = shell;
    const client = createCoreClient(() => chooseCoreBridge(window, true));
    shell.listen.mockRejectedValueOnce(new Error("Command plugin:event|listen not allowed by ACL"));
    await expect(client.subscribeCoreEvents(() => undefined)).rejects.toMatchObject({
      _tag: "CoreEventSubscriptionError",
      eventName: CORE_EVENT,
      message: "Command plugin:event|listen not allowed by ACL",
    });
    shell.listen.mockRejectedValueOnce(null);
    await expect(client.subscribeCoreEvents(() => undefined)).rejects.toMatchObject({
      message: "Core event subscription failed (orvix-core-event)",
    });
    delete window.__ORVIX_SHELL__;
    await expect(client.subscribeCoreEvents(() => undefined)).rejects.toMatchObject({
      _tag: "CoreRuntimeUnavailableError",
    });
  });
});
