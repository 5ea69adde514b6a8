import { act, Profiler } from "react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CONFIG_CHANGED_EVENT } from "../core/events";
import { RECORD_HOTKEY_EVENT } from "../hotkeys/pressable";
import type { FakeCoreOptions } from "../core/fake_core";
import type { InstallStatus } from "../core/types";
import { installFakeCore, type FakeEnvironment } from "../test/fake_env";
import { click, render, unmountAll } from "../test/render";
import { chooseOption } from "../test/select";
import { SetupWizard } from "./SetupWizard";
import { STATUS_POLL_MS } from "./useWizardData";

const LINUX = "Linux x86_64 Mozilla/5.0 (X11; Linux x86_64)";
const MAC = "MacIntel Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4)";

let env: FakeEnvironment | null = null;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(async () => {
  await unmountAll();
  env?.cleanup();
  env = null;
  vi.useRealTimers();
});

/** Moves the clock on in steps of at most 50 ms, letting React render between them as a browser would. */
async function advance(ms: number, stepMs = 50) {
  let left = ms;
  do {
    const step = Math.min(left, stepMs);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(step);
    });
    left -= step;
  } while (left > 0);
}

function Where() {
  return <span data-where="">{useLocation().pathname}</span>;
}

/** The wizard on a route, against the FakeCore installed. */
async function renderWizard({ platform = LINUX, at = "/settings" }: { platform?: string; at?: string } = {}) {
  const rendered = await render(
    <MemoryRouter initialEntries={[at]}>
      <Routes>
        <Route path="*" element={<Where />} />
      </Routes>
      <SetupWizard platform={platform} />
    </MemoryRouter>,
  );
  await advance(0);
  return rendered;
}

/** The wizard against a new FakeCore; nothing installed unless `installed` says so. */
async function mount(options: FakeCoreOptions & { installed?: string[]; platform?: string; at?: string } = {}) {
  env = installFakeCore({ onboardingCompleted: false, installStepMs: 100, ...options });
  env.core.installed = new Set(options.installed ?? []);
  const rendered = await renderWizard(options);
  return { ...rendered, core: env.core };
}

const card = () => document.querySelector("[data-wizard-card]");
const stepOf = () => card()?.getAttribute("data-step") ?? null;
const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const button = (label: string) =>
  Array.from(document.querySelectorAll("button")).find((b) => b.textContent?.trim() === label) ?? null;
const bar = (name: string) => document.querySelector(`[role="progressbar"][aria-label="${name}"]`);
const barValue = (name: string) => Number(bar(name)?.getAttribute("aria-valuenow") ?? NaN);

describe("opening", () => {
  it("never opens for a status that is complete on the first load", async () => {
    await mount({ installed: ["large-v3-turbo"], config: { activeSttModelId: "large-v3-turbo" } });
    await advance(7000);
    expect(card()).toBeNull();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it("stays closed while the status never loads", async () => {
    env = installFakeCore({ onboardingCompleted: false });
    env.core.fail("get_onboarding_status", "Lock poisoned");
    await render(
      <MemoryRouter>
        <SetupWizard platform={LINUX} />
      </MemoryRouter>,
    );
    await advance(4000);
    expect(card()).toBeNull();
  });

  it("opens on the model step at 4 of 5 and 80 % with every permission granted and no model", async () => {
    await mount();
    expect(stepOf()).toBe("model");
    expect(text("[data-step-counter]")).toBe("Step 4 of 5");
    expect(text("[data-step-label]")).toBe("Speech Model");
    expect(barValue("Setup progress")).toBe(80);
    expect(text("[data-step-title]")).toBe("Install model");
    // The dialog is labelled for assistive technology and cannot be dismissed.
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)?.textContent).toBe("Setup Wizard");
    expect(document.getElementById(dialog.getAttribute("aria-describedby")!)?.textContent).toBe(
      "Complete microphone, accessibility, input monitoring, and speech model setup.",
    );
    expect(dialog.querySelector('button[aria-label="Close"]')).toBeNull();
    await act(async () => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(stepOf()).toBe("model");
    // Focus lands on Install.
    expect(document.activeElement?.textContent).toBe("Install");
  });

  it("starts at the first missing permission", async () => {
    await mount({ permissions: { microphone: false, inputMonitoring: false } });
    expect(stepOf()).toBe("microphone");
    expect(text("[data-step-counter]")).toBe("Step 1 of 5");
    expect(barValue("Setup progress")).toBe(20);
    expect(text("[data-step-title]")).toBe("Allow Microphone");
    expect(card()?.textContent).toContain("Orvix needs microphone access to capture your dictation audio.");
    expect(card()?.querySelector('[data-variant="warning"]')?.textContent).toBe("Missing");
  });

  it("keeps the window on the Settings route while open", async () => {
    await mount({ at: "/history" });
    expect(text("[data-where]")).toBe("/settings");
  });

  it("shows a staged update below the card", async () => {
    await mount({ config: { pendingUpdateVersion: "1.3.0" } });
    expect(text("[data-pending-update]")).toBe("Update v1.3.0 is staged and will apply after restart.");
  });
});

describe("the permission steps", () => {
  it("requests the microphone, then moves on once it is granted", async () => {
    const { core } = await mount({ permissions: { microphone: false } });
    expect(button("Request")).not.toBeNull();
    await click(button("Request"));
    await advance(0);
    expect(core.callsOf("request_permission")[0].params).toEqual({ kind: "microphone" });
    expect(stepOf()).toBe("model");
    expect(core.callsOf("open_permission_settings")).toHaveLength(0);
  });

  it("opens the settings after a denied microphone request", async () => {
    const { core } = await mount({ permissions: { microphone: false } });
    core.handle("request_permission", () => ({ before: "denied", after: "denied" }));
    await click(button("Request"));
    await advance(0);
    expect(core.callsOf("open_permission_settings").map((c) => c.params)).toEqual([{ kind: "microphone" }]);
    expect(stepOf()).toBe("microphone");
  });

  it("shows the request's failure", async () => {
    const { core } = await mount({ permissions: { microphone: false } });
    core.fail("request_permission", "The microphone prompt failed.");
    await click(button("Request"));
    await advance(0);
    expect(text("[data-step-error]")).toBe("The microphone prompt failed.");
    expect(button("Request")?.disabled).toBe(false);
  });

  it("opens System Settings for accessibility and input monitoring on a Mac, never requesting them", async () => {
    const { core } = await mount({ permissions: { accessibility: false, inputMonitoring: false }, platform: MAC });
    expect(stepOf()).toBe("accessibility");
    await click(button("Open Accessibility"));
    await advance(0);
    expect(core.callsOf("open_permission_settings").at(-1)?.params).toEqual({ kind: "accessibility" });
    core.permissions.accessibility = true;
    await click(button("Refresh Status"));
    await advance(0);
    expect(stepOf()).toBe("inputMonitoring");
    expect(text("[data-step-hint]")).toBe(
      "If Orvix is not listed, click + in Input Monitoring and add /Applications/Orvix.app , then enable it and return here.",
    );
    expect(card()?.textContent).toContain("Open System Settings, enable Orvix, then come back here.");
    core.fail("open_permission_settings", "System Settings did not open.");
    await click(button("Open Input Monitoring"));
    await advance(0);
    expect(text("[data-step-error]")).toBe("System Settings did not open.");
    expect(core.callsOf("request_permission")).toHaveLength(0);
  });

  it("on Linux offers no button that would open system settings, only Refresh Status, and no Mac texts", async () => {
    const { core } = await mount({ permissions: { accessibility: false, inputMonitoring: false } });
    expect(stepOf()).toBe("accessibility");
    expect(button("Open Accessibility")).toBeNull();
    expect(document.activeElement?.textContent).toBe("Refresh Status");
    core.permissions.accessibility = true;
    await click(button("Refresh Status"));
    await advance(0);
    expect(stepOf()).toBe("inputMonitoring");
    expect(button("Open Input Monitoring")).toBeNull();
    expect(document.querySelector("[data-step-hint]")).toBeNull();
    expect(card()?.textContent).toContain("Allow Orvix to read the keyboard, then refresh the status here.");
    expect(card()?.textContent).not.toMatch(/System Settings|\/Applications|macOS/);
    expect(core.callsOf("open_permission_settings")).toHaveLength(0);
    expect(core.callsOf("request_permission")).toHaveLength(0);
  });

  it("reloads the status 250 ms after the window regains focus", async () => {
    const { core } = await mount({ permissions: { inputMonitoring: false } });
    const before = core.callsOf("get_onboarding_status").length;
    core.permissions.inputMonitoring = true;
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      window.dispatchEvent(new Event("focus"));
    });
    await advance(200);
    expect(core.callsOf("get_onboarding_status").length).toBe(before);
    await advance(60);
    expect(core.callsOf("get_onboarding_status").length).toBe(before + 1);
    expect(stepOf()).toBe("model");
  });

  it("polls the status every 3 s while setup is incomplete, and only while visible", async () => {
    const { core } = await mount({ permissions: { inputMonitoring: false } });
    const count = () => core.callsOf("get_onboarding_status").length;
    const start = count();
    await advance(3000);
    expect(count()).toBe(start + 1);
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await advance(6000);
    expect(count()).toBe(start + 1);
    visibility.mockRestore();
    await advance(3000);
    expect(count()).toBe(start + 2);
  });
});

describe("the model step", () => {
  // A step left open costs no more than the poll itself: one wake per poll, nothing drawn again.
  it("reads the install table with each status poll and only then, and draws and stores nothing again while nothing changes", async () => {
    env = installFakeCore({ onboardingCompleted: false });
    env.core.installed = new Set();
    const core = env.core;
    let commits = 0;
    await render(
      <MemoryRouter initialEntries={["/settings"]}>
        <Profiler id="wizard" onRender={() => (commits += 1)}>
          <SetupWizard platform={LINUX} />
        </Profiler>
      </MemoryRouter>,
    );
    // Past the first poll, which may draw the wizard once more.
    await advance(STATUS_POLL_MS + 1000);
    expect(stepOf()).toBe("model");
    const reads = () => ({ status: core.callsOf("get_onboarding_status").length, table: core.callsOf("get_whisper_install_status").length });
    const before = reads();
    const drawn = commits;
    const stores = vi.spyOn(Storage.prototype, "setItem");
    const moments: number[] = [];
    core.handle("get_whisper_install_status", () => {
      moments.push(Date.now());
      return { busy: false, modelId: "", stage: null, progress: null, message: null, jobs: [] };
    });
    await advance(3 * STATUS_POLL_MS);
    expect(reads()).toEqual({ status: before.status + 3, table: before.table + 3 });
    expect(new Set(moments.map((at) => Math.round(at / STATUS_POLL_MS))).size).toBe(3);
    expect(commits).toBe(drawn);
    // The wizard's run was stored once, before: the polls store nothing.
    expect(stores).not.toHaveBeenCalled();
    stores.mockRestore();
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await advance(2 * STATUS_POLL_MS);
    visibility.mockRestore();
    expect(reads()).toEqual({ status: before.status + 3, table: before.table + 3 });
  });

  it("offers Whisper and says why Qwen cannot run where it cannot", async () => {
    await mount({ platform: LINUX });
    expect(text('[data-wizard-card] button[role="combobox"]')).toBe("Whisper Large v3 Turbo");
    expect(text("[data-choice-description]")).toBe("Reliable local transcription.");
    expect(text("[data-qwen-unavailable]")).toContain("Apple Silicon");
    expect(text("[data-size-label]")).toBe("800 MB");
  });

  it("offers the Qwen choice first where it can run", async () => {
    await mount({ platform: MAC, config: { activeSttModelId: "mlx-community/Qwen3-ASR-1.7B-8bit" } });
    expect(text('[data-wizard-card] button[role="combobox"]')).toBe("Qwen3-ASR-1.7B-8bit (Recommended)");
    expect(text("[data-choice-description]")).toBe("Best quality, fastest model.");
    expect(document.querySelector("[data-qwen-unavailable]")).toBeNull();
  });

  it("installs Whisper with rising progress, then shows the done step", async () => {
    const { core } = await mount();
    await click(button("Install"));
    await advance(0);
    expect(core.callsOf("install_whisper")[0].params).toEqual({ modelId: "large-v3-turbo" });
    expect(button("Installing")?.disabled).toBe(true);
    const seen: number[] = [];
    for (let i = 0; i < 5; i += 1) {
      await advance(100);
      seen.push(barValue("Install progress"));
    }
    expect(seen.every((v, i) => i === 0 || v >= seen[i - 1])).toBe(true);
    expect(seen.at(-1)!).toBeGreaterThan(seen[0]);
    expect(text("[data-message-line] [data-leading]")).toMatch(/^Downloading model\.{1,3}$/);
    expect(text("[data-message-line] [data-trailing]")).toMatch(/^\d+%$/);
    await advance(700);
    await advance(3000);
    expect(stepOf()).toBe("done");
    expect(text("[data-step-title]")).toBe("You're ready");
    expect(barValue("Setup progress")).toBe(100);
    const keys = (row: string) => Array.from(document.querySelectorAll(`[data-shortcut="${row}"] kbd`)).map((k) => k.textContent);
    expect(keys("hold")).toEqual(["Fn"]);
    expect(keys("toggle")).toEqual(["Fn", "Space"]);
    const changed = vi.fn();
    window.addEventListener(CONFIG_CHANGED_EVENT, changed);
    await click(button("Start using Orvix"));
    await advance(0);
    window.removeEventListener(CONFIG_CHANGED_EVENT, changed);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(card()).toBeNull();
  });

  it("ignores progress events of another model or provider and rises of less than 0.1 points", async () => {
    const { core } = await mount();
    let finish!: () => void;
    core.handle("install_whisper", () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    await click(button("Install"));
    await advance(0);
    const emit = (type: string, fields: Record<string, unknown>) => act(async () => core.emit(type, fields));
    await emit("whisper_progress", { modelId: "small.en", stage: "model", progress: 0.9, message: "" });
    await emit("parakeet_progress", { modelId: "large-v3-turbo", stage: "model", progress: 0.9 });
    await advance(500);
    expect(barValue("Install progress")).toBe(0);
    expect(text("[data-message-line] .sr-only")).toBe("Preparing download");
    await emit("whisper_progress", { modelId: "large-v3-turbo", stage: "model", progress: 0.5 });
    await advance(1000);
    expect(barValue("Install progress")).toBeCloseTo(59, 5);
    await emit("whisper_progress", { modelId: "large-v3-turbo", stage: "model", progress: 0.501 });
    await advance(1000);
    expect(barValue("Install progress")).toBeCloseTo(59, 5);
    // The line says how much of the model is there; the bar, how far the whole install is.
    expect(text("[data-message-line] .sr-only")).toBe("Downloading model… 50%");
    finish();
  });

  it.each([
    ["Whisper model download failed after 3 attempts: unexpected download size: expected 1624555275, received 8190133", "The server offered a file of the wrong size. Try again later."],
    ["Failed to download binary: 404 Not Found", "The file was not found on the server (HTTP 404). Try again later, or check for an Orvix update."],
    ["Install already in progress for this model", "Install already in progress for this model"],
    [`Whisper model checksum mismatch: expected ${"a".repeat(64)}, received ${"b".repeat(64)}`, "The downloaded file did not match. Try again."],
  ])("shows an install failure under the select, in words: %s", async (raw, shown) => {
    const { core } = await mount();
    core.installFailure = raw;
    await click(button("Install"));
    await advance(0);
    expect(text("[data-step-error]")).toBe(shown);
    expect(text("[data-message-line] .sr-only")).toBe("Install failed.");
    expect(button("Install")?.disabled).toBe(false);
  });

  // A page loaded while the core installs (the window's page let go and made again, a tab
  // reloaded) did not start that install; it still shows it and how it ends.
  it("shows an install the core runs when the step opens, with Install disabled, then its failure, also to a page loaded later", async () => {
    env = installFakeCore({ onboardingCompleted: false, installStepMs: 1000 });
    env.core.installed = new Set();
    const core = env.core;
    void core.request("install_whisper", { modelId: "large-v3-turbo" }).catch(() => undefined);
    await advance(2500);
    const first = await renderWizard();
    await advance(1600);
    expect(stepOf()).toBe("model");
    expect(button("Install")).toBeNull();
    expect(button("Installing")?.disabled).toBe(true);
    expect(document.querySelector('[data-wizard-card] button[role="combobox"]')?.hasAttribute("disabled")).toBe(true);
    expect(barValue("Install progress")).toBeGreaterThan(18);
    const job = ((await core.request("get_whisper_install_status")) as InstallStatus).jobs[0];
    expect(text("[data-message-line] .sr-only")).toBe(`Downloading model… ${Math.round(job.progress! * 100)}%`);
    expect(core.callsOf("install_whisper")).toHaveLength(1);

    core.installFailure = "Whisper model download failed after 3 attempts: transfer closed with 1000 bytes remaining to read";
    await advance(3000);
    const sentence = "The download broke off before the whole file arrived. Check your internet connection and try again.";
    expect(text("[data-step-error]")).toBe(sentence);
    expect(text("[data-message-line] .sr-only")).toBe("Install failed.");
    expect(button("Install")?.disabled).toBe(false);
    expect(bar("Install progress")).toBeNull();

    await first.unmount();
    await renderWizard();
    await advance(100);
    expect(text("[data-step-error]")).toBe(sentence);
    expect(button("Install")?.disabled).toBe(false);
  });

  it("keeps its own failed install failed when a table read from before the failure answers after it", async () => {
    const { core } = await mount();
    let failInstall: (cause: Error) => void = () => undefined;
    core.handle("install_whisper", () => new Promise((_, reject) => (failInstall = reject)));
    await click(button("Install"));
    // A read on its way while the install still runs: the table lists it.
    const running = { modelId: "large-v3-turbo", stage: "model", progress: 0.4, message: "model 40%" };
    let answerLate: () => void = () => undefined;
    const late = new Promise<void>((resolve) => (answerLate = resolve));
    const before = core.callsOf("get_whisper_install_status").length;
    core.handle("get_whisper_install_status", () => {
      core.handle("get_whisper_install_status", () => ({ busy: false, modelId: "", stage: null, progress: null, message: null, jobs: [] }));
      return late.then(() => ({ busy: true, ...running, jobs: [running] }));
    });
    await advance(STATUS_POLL_MS + 100);
    expect(core.callsOf("get_whisper_install_status").length).toBeGreaterThan(before);
    await act(async () => failInstall(new Error("Download failed: HTTP 404")));
    await advance(0);
    await act(async () => answerLate());
    await advance(100);
    expect(text("[data-message-line] .sr-only")).toBe("Install failed.");
    expect(button("Install")?.disabled).toBe(false);
    expect(button("Installing")).toBeNull();
  });

  it("keeps Install disabled until the core has said whether it installs the model already", async () => {
    env = installFakeCore({ onboardingCompleted: false });
    env.core.installed = new Set();
    let answer!: () => void;
    const core = env.core;
    core.handle("get_whisper_install_status", () => new Promise<null>((resolve) => (answer = () => resolve(null))));
    await renderWizard();
    await advance(100);
    expect(stepOf()).toBe("model");
    expect(button("Install")?.disabled).toBe(true);
    core.restore("get_whisper_install_status");
    answer();
    await advance(0);
    expect(button("Install")?.disabled).toBe(false);
    expect(document.activeElement).toBe(button("Install"));
  });

  it("shows an install the core runs and, once it succeeds, the done step", async () => {
    env = installFakeCore({ onboardingCompleted: false, installStepMs: 300 });
    env.core.installed = new Set();
    void env.core.request("install_whisper", { modelId: "large-v3-turbo" });
    await renderWizard();
    await advance(600);
    expect(button("Installing")?.disabled).toBe(true);
    await advance(4000);
    expect(stepOf()).toBe("done");
    expect(env.core.callsOf("install_whisper")).toHaveLength(1);
  });

  it("keeps a Qwen install without progress events at 0 % and \"Preparing download\" until it returns", async () => {
    const { core } = await mount({ platform: MAC, config: { activeSttModelId: "mlx-community/Qwen3-ASR-1.7B-8bit" } });
    let finish!: () => void;
    core.handle("install_qwen", () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    await click(button("Install"));
    await advance(5000);
    expect(barValue("Install progress")).toBe(0);
    expect(text("[data-message-line] .sr-only")).toBe("Preparing download");
    expect(document.querySelector("[data-qwen-silent]")).not.toBeNull();
    core.installed.add("mlx-community/Qwen3-ASR-1.7B-8bit");
    await act(async () => finish());
    await advance(0);
    expect(text("[data-message-line] .sr-only") ?? "").toMatch(/Install complete\.|^$/);
  });

  it("follows a Qwen install through the core's install table and creeps within its stage", async () => {
    const { core } = await mount({ platform: MAC, config: { activeSttModelId: "mlx-community/Qwen3-ASR-1.7B-8bit" } });
    let finish!: () => void;
    core.handle("install_qwen", () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    const job = { modelId: "mlx-community/Qwen3-ASR-1.7B-8bit", stage: "pip", progress: 0, message: "" };
    core.handle("get_qwen_install_status", () => ({ busy: true, ...job, jobs: [job] }));
    await click(button("Install"));
    // The table is read again with the next status poll; the bar then eases up to its stage.
    await advance(STATUS_POLL_MS + 1000);
    expect(text("[data-message-line] .sr-only")).toBe("Installing packages…");
    const first = barValue("Install progress");
    expect(first).toBeGreaterThanOrEqual(55);
    await advance(20000, 250);
    const later = barValue("Install progress");
    expect(later).toBeGreaterThan(first);
    expect(later).toBeLessThanOrEqual(69.1 + 1e-9);
    expect(text("[data-message-line] [data-ellipsis]")).toMatch(/^\.{1,3}$/);
    finish();
  }, 20000);

  it("keeps Enter and Space with Ctrl, Alt or Super from pressing Install, and lets them through plain", async () => {
    const { core } = await mount();
    const install = button("Install")!;
    expect(document.activeElement).toBe(install);
    const press = (type: string, init: KeyboardEventInit) => {
      const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
      install.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const chords: KeyboardEventInit[] = [
      { key: "Enter", code: "Enter", ctrlKey: true },
      { key: " ", code: "Space", ctrlKey: true, shiftKey: true },
      { key: " ", code: "Space", altKey: true },
      { key: "Enter", code: "NumpadEnter", metaKey: true },
    ];
    for (const chord of chords) {
      for (const type of ["keydown", "keyup"]) expect(press(type, chord), `${type} ${JSON.stringify(chord)}`).toBe(true);
    }
    expect(press("keydown", { key: "Enter", code: "Enter" })).toBe(false);
    expect(press("keydown", { key: " ", code: "Space", shiftKey: true })).toBe(false);
    expect(press("keydown", { key: "a", code: "KeyA", ctrlKey: true })).toBe(false);
    expect(core.callsOf("install_whisper")).toHaveLength(0);
  });

  it("selects another model, and restores the previous one when that fails", async () => {
    const { core } = await mount();
    const trigger = document.querySelector('[data-wizard-card] button[role="combobox"]')!;
    await chooseOption(trigger, "Parakeet TDT 0.6B v3 (INT8)");
    await advance(0);
    expect(core.callsOf("set_active_stt_model").map((c) => c.params)).toEqual([{ modelId: "parakeet-tdt-0.6b-v3-int8" }]);
    expect(text('[data-wizard-card] button[role="combobox"]')).toBe("Parakeet TDT 0.6B v3 (INT8)");
    expect(text("[data-choice-description]")).toBe("Fast multilingual transcription.");
    core.fail("set_active_stt_model", "Unknown model id.");
    await chooseOption(document.querySelector('[data-wizard-card] button[role="combobox"]')!, "Whisper Large v3 Turbo");
    await advance(0);
    expect(text('[data-wizard-card] button[role="combobox"]')).toBe("Parakeet TDT 0.6B v3 (INT8)");
    expect(text("[data-step-error]")).toBe("Unknown model id.");
  });
});

describe("the done step", () => {
  it("shows after a status turns complete, until Start using Orvix", async () => {
    const { core } = await mount({
      config: {
        hotkeys: {
          hold: { enabled: true, binding: { key: "KeyK", modifiers: { ctrl: true, shift: true, alt: false, meta: false, fn_key: false } } },
          toggle: { enabled: false, binding: null },
        },
        fnSpaceToggleEnabled: false,
        clipboardFallbackWhenNoInputFocused: false,
      },
    });
    expect(stepOf()).toBe("model");
    core.installed.add("large-v3-turbo");
    await advance(3000);
    expect(stepOf()).toBe("done");
    expect(Array.from(document.querySelectorAll('[data-shortcut="hold"] kbd')).map((k) => k.textContent)).toEqual(["Ctrl", "Shift", "K"]);
    expect(text('[data-shortcut="toggle"] dd')).toBe("Disabled");
    await advance(9000, 500);
    expect(stepOf()).toBe("done");
    await click(button("Start using Orvix"));
    await advance(0);
    expect(card()).toBeNull();
  });

  // The page holds nothing beyond its life: one loaded again (a tab reloaded, the window's page let
  // go and made again) after an install ended while no page showed it still owes the done step.
  it("shows after an install the wizard started ends while no page shows it, to every page until Start using Orvix", async () => {
    const { core, unmount } = await mount({ installStepMs: 300 });
    await click(button("Install"));
    await advance(700);
    expect(button("Installing")).not.toBeNull();
    await unmount();
    await advance(3000);
    expect(core.callsOf("install_whisper")).toHaveLength(1);
    expect(((await core.request("get_onboarding_status")) as { completed: boolean }).completed).toBe(true);

    for (let page = 0; page < 2; page += 1) {
      const shown = await renderWizard();
      await advance(100);
      expect(stepOf()).toBe("done");
      expect(text("[data-step-title]")).toBe("You're ready");
      expect(Array.from(document.querySelectorAll('[data-shortcut="hold"] kbd')).map((k) => k.textContent)).toEqual(["Fn"]);
      if (page === 0) await shown.unmount();
    }
    await click(button("Start using Orvix"));
    await advance(0);
    expect(card()).toBeNull();
    await unmountAll();
    await renderWizard();
    await advance(7000);
    expect(card()).toBeNull();
    expect(core.callsOf("install_whisper")).toHaveLength(1);
  });

  const none = { ctrl: false, shift: false, alt: false, meta: false, fn_key: false };
  const ctrlShiftSpace = { key: "Space", modifiers: { ...none, ctrl: true, shift: true } };
  /** The default Fn bindings as the core sends them for a keyboard that keeps Fn to itself. */
  const withoutFn = {
    hotkeys: {
      hold: { enabled: true, binding: { key: "Function", modifiers: none }, effectiveBinding: ctrlShiftSpace },
      toggle: { enabled: true, binding: { key: "Space", modifiers: { ...none, fn_key: true } }, effectiveBinding: null },
    },
    clipboardFallbackWhenNoInputFocused: false,
  };

  async function doneWith(config: FakeCoreOptions["config"]) {
    const mounted = await mount({ config });
    mounted.core.installed.add("large-v3-turbo");
    await advance(3000);
    expect(stepOf()).toBe("done");
    return mounted;
  }

  it("shows the chord that really starts a dictation where the keyboard keeps Fn, and offers to record the toggle anew", async () => {
    await doneWith(withoutFn);
    const hold = document.querySelector('[data-shortcut="hold"]')!;
    expect(Array.from(hold.querySelectorAll("kbd")).map((k) => k.textContent)).toEqual(["Ctrl", "Shift", "Space"]);
    expect(hold.querySelector("[data-replaces]")?.textContent).toBe("In place of Fn, which this keyboard cannot press.");
    const toggle = document.querySelector('[data-shortcut="toggle"]')!;
    expect(toggle.querySelectorAll("kbd")).toHaveLength(0);
    expect(toggle.querySelector("[data-cannot-press]")?.textContent).toBe("This keyboard cannot press Fn + Space.");
    expect(card()?.textContent).not.toMatch(/\bOpt\b|\bCmd\b/);

    const asked = vi.fn();
    const listener = (event: Event) => asked((event as CustomEvent).detail);
    window.addEventListener(RECORD_HOTKEY_EVENT, listener);
    try {
      await click(button("Record Another…"));
      await advance(0);
    } finally {
      window.removeEventListener(RECORD_HOTKEY_EVENT, listener);
    }
    expect(card()).toBeNull();
    expect(asked).toHaveBeenCalledWith({ action: "toggle" });
  });

  it("names Alt and Super in the shortcuts on Linux", async () => {
    const altSuperK = { key: "KeyK", modifiers: { ...none, alt: true, meta: true } };
    await doneWith({
      hotkeys: {
        hold: { enabled: true, binding: altSuperK, effectiveBinding: altSuperK },
        toggle: { enabled: true, binding: { key: "AltGr", modifiers: none }, effectiveBinding: { key: "AltGr", modifiers: none } },
      },
      clipboardFallbackWhenNoInputFocused: false,
    } as FakeCoreOptions["config"]);
    const keys = (row: string) => Array.from(document.querySelectorAll(`[data-shortcut="${row}"] kbd`)).map((k) => k.textContent);
    expect(keys("hold")).toEqual(["Alt", "Super", "K"]);
    expect(keys("toggle")).toEqual(["Right Alt"]);
    expect(document.querySelector("[data-replaces]")).toBeNull();
  });
});
