import { afterEach, describe, expect, it, vi } from "vitest";

import { core } from "./requests";

afterEach(() => {
  delete window.__ORVIX_NATIVE_HUD__;
  vi.useRealTimers();
});

describe("assistant runs", () => {
  // A page that gave up would show a failure while the core may still run the plan it gets late.
  it.each([
    ["run_agent_intent", () => core.runAgentIntent("make a folder")],
    ["confirm_agent_plan", () => core.confirmAgentPlan("run-1")],
  ])("%s waits for the core's own answer", async (method, call) => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => undefined;
    const request = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    window.__ORVIX_NATIVE_HUD__ = { request, subscribe: vi.fn(() => () => undefined) };
    const pending = call();
    await vi.advanceTimersByTimeAsync(100_000);
    answer({ runId: "run-1", report: { ok: true, results: [] } });
    await expect(pending).resolves.toMatchObject({ runId: "run-1" });
    expect(request).toHaveBeenCalledWith(method, expect.anything());
  });
});
