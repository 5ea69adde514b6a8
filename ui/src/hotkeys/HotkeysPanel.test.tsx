import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { HotkeyBinding } from "../core/types";
import { installFakeCore, type FakeEnvironment } from "../test/fake_env";
import { click, flush, render, unmountAll } from "../test/render";
import { asksBeforeUnload } from "../test/screens";
import { HotkeysPanel } from "./HotkeysPanel";
import { requestHotkeyRecording } from "./pressable";

const none = { ctrl: false, shift: false, alt: false, meta: false, fn_key: false };
const ctrlShiftK: HotkeyBinding = { key: "KeyK", modifiers: { ...none, ctrl: true, shift: true } };
const fnAlone: HotkeyBinding = { key: "Function", modifiers: none };
const fnSpace: HotkeyBinding = { key: "Space", modifiers: { ...none, fn_key: true } };

let env: FakeEnvironment | null = null;

afterEach(async () => {
  await unmountAll();
  env?.cleanup();
  env = null;
});

async function mount() {
  env = installFakeCore();
  await render(<HotkeysPanel />);
  await flush();
  return env.core;
}

const group = (action: string) => document.querySelector(`[data-hotkey-action="${action}"]`)!;
const keys = (root: Element | null) => Array.from(root?.querySelectorAll("kbd") ?? []).map((k) => k.textContent);
const byText = (root: ParentNode, label: string) =>
  (Array.from(root.querySelectorAll("button")).find((b) => b.textContent?.trim() === label) ?? null) as HTMLButtonElement | null;
const dialog = () => document.querySelector('[role="dialog"]');
const recorder = () => document.querySelector('button[aria-label="Shortcut recorder"]') as HTMLButtonElement | null;
const phase = () => recorder()?.getAttribute("data-phase");
const phaseLabel = () => document.querySelector("[data-phase-label]")?.textContent ?? null;
const message = () => document.querySelector("[data-capture-message]")?.textContent ?? null;

async function openFor(action: "hold" | "toggle") {
  await click(byText(group(action), "Change…"));
  await flush();
}

describe("the panel", () => {
  it("waits for the configuration", async () => {
    env = installFakeCore();
    env.core.hang("get_config");
    await render(<HotkeysPanel />);
    expect(document.body.textContent).toContain("Loading…");
    expect(document.body.textContent).toContain("Waiting for config from the core.");
  });

  it("shows both shortcuts as keycaps with their switches", async () => {
    await mount();
    expect(group("hold").querySelector("h2")?.textContent).toBe("Hold-to-talk");
    expect(group("toggle").querySelector("h2")?.textContent).toBe("Toggle dictation");
    expect(keys(group("hold"))).toEqual(["Fn"]);
    expect(keys(group("toggle"))).toEqual(["Fn", "Space"]);
    expect(group("hold").textContent).toContain("Start dictation while holding the shortcut.");
    expect(group("toggle").textContent).toContain("Start and stop dictation using the shortcut.");
    expect(document.body.textContent).not.toContain("Shared shortcut");
  });

  it("switches a shortcut off at once and keeps the configuration the core returns", async () => {
    const core = await mount();
    const toggleSwitch = group("toggle").querySelector('[role="switch"]')!;
    await click(toggleSwitch);
    expect(toggleSwitch.getAttribute("aria-checked")).toBe("false");
    await flush();
    expect(core.callsOf("set_hotkey_enabled")[0].params).toEqual({ action: "toggle", enabled: false });
    expect(core.config.hotkeys.toggle.enabled).toBe(false);
  });

  it("shows Unassigned or Disabled without a binding", async () => {
    const core = await mount();
    core.config = { ...core.config, hotkeys: { hold: { enabled: true, binding: null }, toggle: { enabled: false, binding: null } } };
    await act(async () => window.dispatchEvent(new Event("orvix-config-changed")));
    await flush();
    expect(group("hold").textContent).toContain("Unassigned");
    expect(group("toggle").textContent).toContain("Disabled");
  });

  it("puts a binding back to its default", async () => {
    const core = await mount();
    core.config = { ...core.config, hotkeys: { ...core.config.hotkeys, hold: { enabled: true, binding: ctrlShiftK } } };
    await act(async () => window.dispatchEvent(new Event("orvix-config-changed")));
    await flush();
    expect(keys(group("hold"))).toEqual(["Ctrl", "Shift", "K"]);
    await click(byText(group("hold"), "Set default"));
    await flush();
    expect(core.callsOf("set_default_hotkey_binding")[0].params).toEqual({ action: "hold" });
    expect(keys(group("hold"))).toEqual(["Fn"]);
  });
});

describe("the recorder", () => {
  it("starts a capture on open, records, and keeps the captured combination", async () => {
    const core = await mount();
    await openFor("hold");
    expect(dialog()?.textContent).toContain("Set Hotkey");
    expect(dialog()?.textContent).toContain("Press one key combination. Capture stops automatically after it is detected.");
    expect(core.calls.map((c) => c.method).filter((m) => m.includes("capture"))).toEqual(["cancel_hotkey_capture", "start_hotkey_capture"]);
    expect(core.callsOf("start_hotkey_capture")[0].params).toEqual({ action: "hold" });
    expect(phase()).toBe("listening");
    expect(phaseLabel()).toBe("Recording…");
    expect(keys(recorder())).toEqual(["Fn"]);
    expect(byText(dialog()!, "Save")?.disabled).toBe(true);

    await act(async () => core.captureKeys(ctrlShiftK));
    expect(phase()).toBe("pending");
    expect(phaseLabel()).toBe("Captured");
    expect(keys(recorder())).toEqual(["Ctrl", "Shift", "K"]);
    expect(byText(dialog()!, "Save")?.disabled).toBe(false);

    await click(byText(dialog()!, "Save"));
    await flush();
    expect(core.callsOf("commit_hotkey_capture")[0].params).toEqual({ action: "hold" });
    expect(dialog()).toBeNull();
    expect(keys(group("hold"))).toEqual(["Ctrl", "Shift", "K"]);
    // Saving closes without cancelling the core's capture.
    expect(core.callsOf("cancel_hotkey_capture")).toHaveLength(1);
  });

  it("tells a shortcut shared with the other action, and marks both rows after saving", async () => {
    const core = await mount();
    await openFor("hold");
    await act(async () => core.captureKeys(fnSpace));
    expect(message()).toBe("Shortcut shared. Tap controls Toggle, hold controls Hold-to-talk.");
    await click(byText(dialog()!, "Save"));
    await flush();
    for (const action of ["hold", "toggle"]) {
      expect(group(action).textContent).toContain("Shared shortcut");
      expect(group(action).textContent).toContain("Tap: Toggle dictation. Hold: Hold-to-talk.");
    }
  });

  it("shows a captured event without a binding as an error and keeps Save off", async () => {
    const core = await mount();
    await openFor("toggle");
    await act(async () => core.emit("hotkey_capture", { action: "toggle", status: "captured" }));
    expect(phase()).toBe("error");
    expect(message()).toBe("Captured shortcut missing from core event. Click shortcut field to record again.");
    expect(byText(dialog()!, "Save")?.disabled).toBe(true);
  });

  it("shows the core's error, or Invalid shortcut., and records again on a click of the field", async () => {
    const core = await mount();
    await openFor("hold");
    await act(async () => core.emit("hotkey_capture", { action: "hold", status: "error", message: "Escape cannot be a shortcut." }));
    expect(message()).toBe("Escape cannot be a shortcut. Click shortcut field to record again.");
    expect(recorder()?.className).toContain("border-destructive");
    await act(async () => core.emit("hotkey_capture", { action: "hold", status: "error" }));
    expect(message()).toBe("Invalid shortcut. Click shortcut field to record again.");
    await click(recorder());
    await flush();
    expect(phase()).toBe("listening");
    expect(core.callsOf("start_hotkey_capture")).toHaveLength(2);
  });

  it("returns to idle on a cancelled event and does not restart by itself", async () => {
    const core = await mount();
    await openFor("hold");
    await act(async () => core.emit("hotkey_capture", { action: "hold", status: "cancelled" }));
    await flush();
    expect(phase()).toBe("idle");
    expect(phaseLabel()).toBeNull();
    expect(core.callsOf("start_hotkey_capture")).toHaveLength(1);
  });

  it("ignores events of the other action and events while closed", async () => {
    const core = await mount();
    await act(async () => core.emit("hotkey_capture", { action: "hold", status: "captured", binding: ctrlShiftK }));
    expect(dialog()).toBeNull();
    await openFor("hold");
    await act(async () => core.emit("hotkey_capture", { action: "toggle", status: "captured", binding: ctrlShiftK }));
    expect(phase()).toBe("listening");
  });

  it("shows a refused start, a timed-out start and a failed save", async () => {
    const core = await mount();
    core.handle("start_hotkey_capture", () => false);
    await openFor("hold");
    await flush();
    expect(message()).toBe("Core rejected capture request. Click shortcut field to record again.");

    core.hang("start_hotkey_capture");
    await click(recorder());
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 4100));
    });
    expect(message()).toBe("Core request timed out while starting capture. Click shortcut field to record again.");

    core.restore("start_hotkey_capture");
    await click(recorder());
    await flush();
    await act(async () => core.captureKeys(fnAlone));
    core.fail("commit_hotkey_capture", "No captured hotkey to keep.");
    await click(byText(dialog()!, "Save"));
    await flush();
    expect(phase()).toBe("error");
    expect(message()).toBe("No captured hotkey to keep. Click shortcut field to record again.");
    expect(keys(recorder())).toEqual(["Fn"]);
  }, 10000);

  it("drops the late failure of an earlier start after a close", async () => {
    const core = await mount();
    let refuse!: () => void;
    core.handle("start_hotkey_capture", () => new Promise((_, reject) => (refuse = () => reject(new Error("Listener is busy.")))));
    await openFor("hold");
    await click(byText(dialog()!, "Cancel"));
    await flush();
    expect(dialog()).toBeNull();
    core.restore("start_hotkey_capture");
    await openFor("hold");
    await act(async () => refuse());
    await flush();
    expect(phase()).toBe("listening");
    expect(message()).toBeNull();
  });

  it("closes with Escape, even while saving, and cancels the capture", async () => {
    const core = await mount();
    core.hang("commit_hotkey_capture");
    await openFor("hold");
    await act(async () => core.captureKeys(ctrlShiftK));
    await click(byText(dialog()!, "Save"));
    expect(phaseLabel()).toBe("Saving…");
    expect(byText(dialog()!, "Cancel")?.disabled).toBe(true);
    expect(recorder()?.disabled).toBe(true);
    const cancels = core.callsOf("cancel_hotkey_capture").length;
    await act(async () => {
      document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    await flush();
    expect(dialog()).toBeNull();
    expect(core.callsOf("cancel_hotkey_capture")).toHaveLength(cancels + 1);
  });

  // The core takes the next chord anywhere: with the recorder's window hidden, that chord is a
  // dictation. While the recorder is open, the page holds it.
  it("ends an open recorder as cancelled when its window hides, and holds the page only while it is open", async () => {
    const core = await mount();
    expect(asksBeforeUnload()).toBe(false);
    await openFor("hold");
    expect(core.captureAction).toBe("hold");
    expect(asksBeforeUnload()).toBe(true);
    const cancels = core.callsOf("cancel_hotkey_capture").length;
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    try {
      await act(async () => document.dispatchEvent(new Event("visibilitychange")));
      await flush();
    } finally {
      visibility.mockRestore();
    }
    expect(dialog()).toBeNull();
    expect(core.callsOf("cancel_hotkey_capture").length).toBe(cancels + 1);
    expect(core.captureAction).toBeNull();
    expect(asksBeforeUnload()).toBe(false);
  });
});

describe("where the keyboard keeps Fn to itself", () => {
  const ctrlShiftSpace: HotkeyBinding = { key: "Space", modifiers: { ...none, ctrl: true, shift: true } };
  const ctrlAltD: HotkeyBinding = { key: "KeyD", modifiers: { ...none, ctrl: true, alt: true } };
  /** The default Fn bindings as the core sends them there: the hold's second chord, nothing for Fn + Space. */
  const withoutFn = {
    hold: { enabled: true, binding: fnAlone, effectiveBinding: ctrlShiftSpace },
    toggle: { enabled: true, binding: fnSpace, effectiveBinding: null },
  };
  async function mountWithoutFn() {
    env = installFakeCore({ config: { hotkeys: withoutFn } });
    await render(<HotkeysPanel />);
    await flush();
    return env.core;
  }
  const recordAnother = () => document.querySelector('button[aria-label="Record another Toggle dictation shortcut"]') as HTMLButtonElement | null;

  it("shows the chord that starts a hold, and says the toggle cannot be pressed", async () => {
    await mountWithoutFn();
    expect(keys(group("hold"))).toEqual(["Ctrl", "Shift", "Space"]);
    expect(group("hold").querySelector("[data-replaces]")?.textContent).toBe("In place of Fn, which this keyboard cannot press.");
    expect(keys(group("toggle"))).toEqual([]);
    expect(group("toggle").querySelector("[data-cannot-press]")?.textContent).toBe("This keyboard cannot press Fn + Space.");
    expect(recordAnother()?.textContent).toBe("Record Another…");
    expect(byText(group("hold"), "Change…")).not.toBeNull();
  });

  it("records another toggle from the notice and shows it once the core keeps it", async () => {
    const core = await mountWithoutFn();
    core.handle("commit_hotkey_capture", () => ({
      ...core.config,
      hotkeys: { ...withoutFn, toggle: { enabled: true, binding: ctrlAltD, effectiveBinding: ctrlAltD } },
    }));
    await click(recordAnother());
    await flush();
    expect(core.callsOf("start_hotkey_capture")[0].params).toEqual({ action: "toggle" });
    // The field names what is stored without drawing it as keys, and says why another is wanted.
    expect(keys(recorder())).toEqual([]);
    expect(recorder()?.textContent).toContain("Fn + Space");
    expect(message()).toBe("This keyboard cannot press Fn + Space. Press another combination.");
    await act(async () => core.captureKeys(ctrlAltD));
    expect(keys(recorder())).toEqual(["Ctrl", "Alt", "D"]);
    expect(message()).toBeNull();
    await click(byText(dialog()!, "Save"));
    await flush();
    expect(dialog()).toBeNull();
    expect(keys(group("toggle"))).toEqual(["Ctrl", "Alt", "D"]);
    expect(group("toggle").querySelector("[data-cannot-press]")).toBeNull();
    expect(byText(group("toggle"), "Change…")).not.toBeNull();
  });

  it("opens the recorder asked for from elsewhere, once the configuration is there", async () => {
    env = installFakeCore({ config: { hotkeys: withoutFn } });
    let answer!: () => void;
    const config = () => env!.core.config;
    env.core.handle("get_config", () => new Promise((resolve) => (answer = () => resolve(config()))));
    await render(<HotkeysPanel />);
    await act(async () => requestHotkeyRecording("toggle"));
    expect(dialog()).toBeNull();
    await act(async () => answer());
    await flush();
    expect(dialog()?.textContent).toContain("Set Hotkey");
    expect(env.core.callsOf("start_hotkey_capture")[0].params).toEqual({ action: "toggle" });
  });
});

describe("key names on Linux", () => {
  it("names Alt and Super, never Opt or Cmd", async () => {
    const altSuper: HotkeyBinding = { key: "KeyJ", modifiers: { ...none, alt: true, meta: true } };
    env = installFakeCore({
      config: { hotkeys: { hold: { enabled: true, binding: altSuper }, toggle: { enabled: true, binding: { key: "MetaRight", modifiers: none } } } },
    });
    await render(<HotkeysPanel />);
    await flush();
    expect(keys(group("hold"))).toEqual(["Alt", "Super", "J"]);
    expect(keys(group("toggle"))).toEqual(["Right Super"]);
    expect(document.body.textContent).not.toMatch(/\bOpt\b|\bCmd\b/);
  });
});
