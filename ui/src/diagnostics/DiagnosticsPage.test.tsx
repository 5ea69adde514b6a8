import { act } from "react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";

import type { FakeEnvironment } from "../test/fake_env";
import { click, flush, unmountAll } from "../test/render";
import { button, description, renderScreen, row, texts } from "../test/screens";

let env: FakeEnvironment | null = null;
afterEach(async () => {
  await unmountAll();
  env?.cleanup();
  env = null;
  vi.restoreAllMocks();
});

const permissionButton = (kind: string) => document.querySelector(`[data-permission="${kind}"] button`) as HTMLButtonElement;
const onMac = () => vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");

describe("DiagnosticsPage", () => {
  it("shows every section in order, with all permissions granted, on a Mac", async () => {
    onMac();
    env = await renderScreen("/diagnostics");
    expect(texts('[data-screen="diagnostics"] h2')).toEqual([
      "Status",
      "Permissions",
      "Voice",
      "Hotkey",
      "Mic",
      "Transcription",
      "HUD Preview",
      "Controls",
    ]);
    expect(description("Permissions")).toBe("Mic:OK | AX:OK | Input:OK");
    expect(description("Audio Input")).toBe("Built-in Microphone");
    expect(row("Audio Input").querySelector("[data-audio-input-badge]")?.textContent).toBe("OK");
    expect(document.body.textContent).toContain("All Granted");
    expect(["microphone", "accessibility", "inputMonitoring"].map((k) => permissionButton(k).textContent)).toEqual([
      "Open Settings",
      "Open Accessibility",
      "Open Settings",
    ]);
    expect(description("Mode")).toBe("fn");
    expect(description("Last Down")).toBe("-");
    expect(document.querySelector("[data-diagnostics-state]")?.textContent).toBe("idle");
  });

  it("asks for the microphone, and only opens the settings for input monitoring, on a Mac", async () => {
    onMac();
    env = await renderScreen("/diagnostics", { permissions: { microphone: false, inputMonitoring: false } });
    expect(description("Permissions")).toBe("Mic:No | AX:OK | Input:No");
    expect(document.body.textContent).toContain("Action Needed");
    expect(permissionButton("microphone").textContent).toBe("Request");
    expect(permissionButton("inputMonitoring").textContent).toBe("Open Input Monitoring");
    await click(permissionButton("inputMonitoring"));
    await flush();
    expect(env.core.callsOf("request_permission")).toHaveLength(0);
    expect(env.core.callsOf("open_permission_settings").at(-1)?.params).toEqual({ kind: "inputMonitoring" });
    await click(permissionButton("microphone"));
    await flush();
    expect(env.core.callsOf("request_permission").at(-1)?.params).toEqual({ kind: "microphone" });
    await act(async () => new Promise((r) => setTimeout(r, 300)));
    expect(permissionButton("microphone").textContent).toBe("Open Settings");
  });

  it("on Linux offers no button that would open system settings, and says why nothing needs granting", async () => {
    env = await renderScreen("/diagnostics");
    expect(document.body.textContent).toContain("All Granted");
    expect(["microphone", "accessibility", "inputMonitoring"].map((k) => permissionButton(k))).toEqual([null, null, null]);
    expect(document.querySelector("[data-diagnostics-permissions]")?.textContent).toContain(
      "Always granted on Linux: the desktop gates none of them per app.",
    );
    expect(document.body.textContent).not.toMatch(/System Settings|macOS/);
  });

  it("on Linux still asks for a microphone that is missing, and leaves the others without a button", async () => {
    env = await renderScreen("/diagnostics", { permissions: { microphone: false, inputMonitoring: false } });
    expect(permissionButton("microphone").textContent).toBe("Request");
    expect(permissionButton("inputMonitoring")).toBeNull();
    expect(document.querySelector('[data-permission="inputMonitoring"]')?.textContent).toContain("Required for global hotkeys.");
    await click(permissionButton("microphone"));
    await flush();
    expect(env.core.callsOf("request_permission").at(-1)?.params).toEqual({ kind: "microphone" });
    expect(env.core.callsOf("open_permission_settings")).toHaveLength(0);
  });

  it("follows a dictation through its events: state, level, partial and final", async () => {
    env = await renderScreen("/diagnostics", { config: { liveTranscriptionEnabled: true }, processingMs: 30 });
    await click(button("Start Dictation"));
    await act(async () => new Promise((r) => setTimeout(r, 500)));
    expect(description("State")).toBe("Listening…");
    expect(document.querySelector("[data-diagnostics-state]")?.textContent).toBe("listening");
    expect(document.querySelector("[data-diagnostics-level]")?.textContent).toMatch(/^Level: 0\.\d\d$/);
    expect(document.querySelector('[data-diagnostics-text="partial"]')?.textContent).not.toBe("-");
    await click(button("Stop Dictation"));
    await act(async () => new Promise((r) => setTimeout(r, 200)));
    expect(description("State")).toBe("Idle");
    expect(document.querySelector('[data-diagnostics-text="final"]')?.textContent).toContain("design review");
  });

  it("ignores events before the first snapshot", async () => {
    env = await renderScreen("/diagnostics", {}, (e) => e.core.hang("get_diagnostics_snapshot"));
    expect(description("Loading…")).toBe("Waiting for a snapshot from the core.");
    await act(async () => env!.core.emit("partial", { text: "early" }));
    expect(document.body.textContent).not.toContain("early");
  });

  it("marks a missing input as missing, not OK; no developer tools when off", async () => {
    env = await renderScreen("/diagnostics", { config: { devToolsEnabled: false } }, (e) => {
      const snapshot = e.core.snapshot.bind(e.core);
      e.core.handle("get_diagnostics_snapshot", () => ({ ...snapshot(), audioInput: undefined }));
    });
    expect(description("Audio Input")).toBe("No active input resolved.");
    const badge = row("Audio Input").querySelector("[data-audio-input-badge]");
    expect(badge?.textContent).toBe("Missing");
    expect(badge?.getAttribute("data-variant")).toBe("warning");
    expect(texts('[data-screen="diagnostics"] h2')).toEqual(["Status", "Permissions", "Voice", "Hotkey"]);
  });

  it("says why the log did not open in the actions row, until it opens", async () => {
    env = await renderScreen("/diagnostics");
    const why = 'Could not open "orvix.log": no app is set up to open it.';
    env.core.fail("open_logs", why);
    await click(button("Open Logs"));
    await flush();
    expect(description("Actions")).toBe(why);
    env.core.restore("open_logs");
    await click(button("Open Logs"));
    await flush();
    expect(description("Actions")).toBe("Diagnostics actions and quick tests.");
  });

  it("scrolls the permissions panel into view for ?section=permissions, again on each state event", async () => {
    const scroll = vi.fn();
    const original = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = scroll;
    onTestFinished(() => {
      Element.prototype.scrollIntoView = original;
    });
    env = await renderScreen("/diagnostics?section=permissions");
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    const before = scroll.mock.calls.length;
    expect(before).toBeGreaterThan(0);
    await act(async () => env!.core.emit("state", { state: "processing" }));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(scroll.mock.calls.length).toBeGreaterThan(before);
    expect(scroll.mock.instances.at(-1)).toBe(document.querySelector("[data-diagnostics-permissions]"));
  });
});
