import { act } from "react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it, vi } from "vitest";

import { REDUCE_TRANSPARENCY_KEY } from "../boot";
import { CONFIG_CHANGED_EVENT } from "../core/events";
import type { FakeCoreOptions } from "../core/fake_core";
import { installFakeCore, type FakeEnvironment } from "../test/fake_env";
import { click, flush, render, unmountAll } from "../test/render";
import { chooseOption, selectOptionLabels } from "../test/select";
import { SettingsPage } from "./SettingsPage";

let env: FakeEnvironment | null = null;

afterEach(async () => {
  await unmountAll();
  env?.cleanup();
  env = null;
  vi.useRealTimers();
  document.documentElement.removeAttribute("data-runtime");
  window.localStorage.clear();
  vi.restoreAllMocks();
});

const onMac = () => vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");

async function mount(options: FakeCoreOptions = {}, at = "/settings") {
  env = installFakeCore(options);
  document.documentElement.setAttribute("data-runtime", "desktop");
  const rendered = await render(
    <MemoryRouter initialEntries={[at]}>
      <SettingsPage />
    </MemoryRouter>,
  );
  await flush(5);
  return { ...rendered, core: env.core };
}

const groupTitles = () => Array.from(document.querySelectorAll("[data-screen] h2")).map((h) => h.textContent);
function row(title: string): HTMLElement {
  const rows = Array.from(document.querySelectorAll<HTMLElement>("[data-settings-row]"));
  const found = rows.find((r) => r.querySelector("span")?.textContent === title);
  if (!found) throw new Error(`no row ${title}`);
  return found;
}
const description = (title: string) => row(title).querySelector("[id$='-description']")?.textContent ?? null;
const rowButton = (title: string, label: string) =>
  Array.from(row(title).querySelectorAll("button")).find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
const rowSwitch = (title: string) => row(title).querySelector('[role="switch"]') as HTMLButtonElement;
const rowSelect = (title: string) => row(title).querySelector('button[role="combobox"]') as HTMLButtonElement;

describe("loading", () => {
  it("retries every 1.2 s with the reason until the core answers, then shows every group in order", async () => {
    vi.useFakeTimers();
    env = installFakeCore();
    env.core.fail("ping", "Core is still starting");
    await render(
      <MemoryRouter>
        <SettingsPage />
      </MemoryRouter>,
    );
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(groupTitles()).toEqual(["Status"]);
    expect(description("Loading…")).toBe("Waiting for config from the core. Retrying in 1.2s… (Core is still starting)");
    const pings = () => env!.core.callsOf("ping").length;
    expect(pings()).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(1200));
    expect(pings()).toBe(2);
    env.core.hang("ping");
    await act(async () => vi.advanceTimersByTimeAsync(1200));
    await act(async () => vi.advanceTimersByTimeAsync(1500));
    expect(description("Loading…")).toBe("Waiting for config from the core. Retrying in 1.2s… (Core request timed out.)");
    env.core.restore("ping");
    await act(async () => vi.advanceTimersByTimeAsync(1200));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(groupTitles()).toEqual([
      "Updates",
      "Speech Model",
      "Audio",
      "Hold-to-talk",
      "Toggle dictation",
      "App",
      "Text Cleanup",
      "AI Correction",
    ]);
    const settled = pings();
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(pings()).toBe(settled);
  });

  it("counts a falsy ping as an unavailable core, and Retry Now tries again at once", async () => {
    env = installFakeCore();
    env.core.handle("ping", () => false);
    await render(
      <MemoryRouter>
        <SettingsPage />
      </MemoryRouter>,
    );
    await flush();
    expect(description("Loading…")).toBe("Waiting for config from the core. Retrying in 1.2s… (Core is unavailable.)");
    env.core.restore("ping");
    await click(rowButton("Loading…", "Retry Now")!);
    await flush(5);
    expect(groupTitles()[0]).toBe("Updates");
  });

  it("reloads the configuration on orvix-config-changed", async () => {
    const { core } = await mount();
    core.config = { ...core.config, hudSize: "large" };
    await act(async () => window.dispatchEvent(new Event(CONFIG_CHANGED_EVENT)));
    await flush();
    expect(rowSelect("HUD size").textContent).toBe("Large");
  });

  it("shows the Experimental group only with a Qwen model", async () => {
    await mount({ config: { activeSttModelId: "mlx-community/Qwen3-ASR-1.7B-8bit" } });
    expect(groupTitles().at(-1)).toBe("Experimental");
    expect(description("Always Armed")).toBe(
      "Keeps dictation ready to start faster, especially after idle. May use more battery and occasionally conflict with other audio apps.",
    );
  });
});

describe("the speech model", () => {
  it("lists every model with provider and notes, and selects one", async () => {
    const { core } = await mount();
    expect(description("Model")).toBe("Active engine: Whisper");
    expect(await selectOptionLabels(rowSelect("Model"))).toEqual([
      "Whisper · Large v3 Turbo — Best accuracy for most voices",
      "Whisper · Small (English)",
      "Whisper · Base (English) — Lightest",
      "Parakeet · Parakeet TDT 0.6B v3 (INT8) — Fast multilingual",
      "Qwen · Qwen3-ASR 1.7B (8-bit)",
    ]);
    await chooseOption(rowSelect("Model"), "Parakeet · Parakeet TDT 0.6B v3 (INT8) — Fast multilingual");
    await flush();
    expect(core.callsOf("set_active_stt_model")[0].params).toEqual({ modelId: "parakeet-tdt-0.6b-v3-int8" });
    expect(description("Model")).toBe("Active engine: Parakeet");
    expect(row("Parakeet Binary")).toBeTruthy();
  });

  it("adds an unlisted current model with its engine's label", async () => {
    await mount({ config: { activeSttModelId: "qwen3-asr-local" } });
    expect(rowSelect("Model").textContent).toBe("Whisper · qwen3-asr-local");
  });

  it("picks a Whisper model file in the dialog and stores the path", async () => {
    const { core } = await mount();
    const invoke = window.__ORVIX_SHELL__!.invoke;
    const dialogs: unknown[] = [];
    window.__ORVIX_SHELL__ = {
      ...window.__ORVIX_SHELL__!,
      invoke: async (command, args) => {
        if (command === "plugin:dialog|open") {
          dialogs.push(args);
          return "/models/ggml-custom.bin";
        }
        return invoke(command, args);
      },
    };
    expect(description("Custom Model")).toBe("None");
    await click(rowButton("Custom Model", "Select…")!);
    await flush();
    expect(dialogs).toEqual([
      { options: { multiple: false, directory: false, filters: [{ name: "Whisper Model", extensions: ["bin"] }], title: undefined } },
    ]);
    expect(core.callsOf("set_whisper_model_path")[0].params).toEqual({ path: "/models/ggml-custom.bin" });
    expect(description("Custom Model")).toBe("/models/ggml-custom.bin");
    await click(rowButton("Custom Model", "Clear")!);
    await flush();
    expect(core.callsOf("clear_whisper_model_file")).toHaveLength(1);
    expect(description("Custom Model")).toBe("None");
  });

  it("does nothing when the dialog is cancelled, and says so when there is no file dialog", async () => {
    const { core } = await mount();
    const invoke = window.__ORVIX_SHELL__!.invoke;
    let answer: () => Promise<unknown> = async () => null;
    window.__ORVIX_SHELL__ = {
      ...window.__ORVIX_SHELL__!,
      invoke: (command, args) => (command === "plugin:dialog|open" ? answer() : invoke(command, args)),
    };
    await click(rowButton("Whisper Binary", "Select…")!);
    await flush();
    expect(core.callsOf("set_whisper_binary_path")).toHaveLength(0);
    expect(row("Whisper Binary").textContent).not.toContain("not available");
    answer = () => Promise.reject("Command plugin:dialog|open not found");
    await click(rowButton("Whisper Binary", "Select…")!);
    await flush();
    expect(row("Whisper Binary").textContent).toContain("The file dialog is not available here.");
    expect(description("Whisper Binary")).toContain("Auto");
  });

  it("picks a Parakeet model folder", async () => {
    await mount({ config: { activeSttModelId: "parakeet-tdt-0.6b-v3-int8" } });
    const invoke = window.__ORVIX_SHELL__!.invoke;
    const dialogs: Array<{ options: { directory: boolean } }> = [];
    window.__ORVIX_SHELL__ = {
      ...window.__ORVIX_SHELL__!,
      invoke: async (command, args) => {
        if (command === "plugin:dialog|open") {
          dialogs.push(args as never);
          return ["/models/parakeet"];
        }
        return invoke(command, args);
      },
    };
    await click(rowButton("Custom Model", "Select…")!);
    await flush();
    expect(dialogs[0].options.directory).toBe(true);
    expect(description("Custom Model")).toBe("/models/parakeet");
  });

  it("keeps the Qwen model and runtime managed by setup", async () => {
    await mount({ config: { activeSttModelId: "mlx-community/Qwen3-ASR-1.7B-8bit" } });
    expect(description("Custom Model")).toBe("Managed by setup · mlx-community/Qwen3-ASR-1.7B-8bit");
    for (const title of ["Custom Model", "Qwen3 ASR Binary"]) {
      expect(rowButton(title, "Managed by setup")?.disabled).toBe(true);
      expect(rowButton(title, "Clear")?.disabled).toBe(true);
    }
  });
});

describe("the microphone", () => {
  it("marks risky and default devices, pins one and goes back to the default", async () => {
    const { core } = await mount();
    expect(description("Microphone")).toBe("Use the system default microphone. Pick a device to avoid routing drift.");
    expect(await selectOptionLabels(rowSelect("Microphone"))).toEqual([
      "System Default",
      "Built-in Microphone · Default",
      "Loopback Audio · Risky",
    ]);
    await chooseOption(rowSelect("Microphone"), "Loopback Audio · Risky");
    await flush();
    expect(core.callsOf("set_preferred_audio_input")[0].params).toEqual({ deviceId: "loopback" });
    expect(description("Microphone")).toBe("Pinned to a risky virtual or remote input. This can leak machine audio.");
    await chooseOption(rowSelect("Microphone"), "Built-in Microphone · Default");
    await flush();
    expect(description("Microphone")).toBe("Pinned to Built-in Microphone.");
    await chooseOption(rowSelect("Microphone"), "System Default");
    await flush();
    expect(core.callsOf("set_preferred_audio_input").at(-1)?.params).toEqual({ deviceId: null });
  });

  it("keeps a pinned device that is gone, with the default's description", async () => {
    await mount({ config: { preferredAudioInputId: "usb-1", preferredAudioInputName: "USB Mic" } });
    expect(rowSelect("Microphone").textContent).toBe("USB Mic (not connected)");
    expect(description("Microphone")).toBe("Use the system default microphone. Pick a device to avoid routing drift.");
  });
});

describe("the App group", () => {
  it("changes the switches and the HUD size at once and stores the answers", async () => {
    const { core } = await mount();
    await click(rowSwitch("Keep transcript in clipboard"));
    await click(rowSwitch("Copy to clipboard if no input is focused"));
    await chooseOption(rowSelect("HUD size"), "Small");
    await flush();
    expect(core.config.keepTranscriptInClipboard).toBe(true);
    expect(core.config.clipboardFallbackWhenNoInputFocused).toBe(false);
    expect(core.callsOf("set_hud_size")[0].params).toEqual({ size: "small" });
    expect(rowSelect("HUD size").textContent).toBe("Small");
  });

  it("rolls launch at login back with the core's text when it fails", async () => {
    const { core } = await mount();
    let refuse!: (error: Error) => void;
    core.handle("set_launch_at_login", () => new Promise((_, reject) => (refuse = reject)));
    const toggle = rowSwitch("Launch at login");
    await click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(toggle.disabled).toBe(true);
    await act(async () => refuse(new Error("Could not write the autostart entry.")));
    await flush();
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(toggle.disabled).toBe(false);
    expect(description("Launch at login")).toBe("Could not write the autostart entry.");
    core.restore("set_launch_at_login");
    await click(toggle);
    await flush();
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(description("Launch at login")).toBe("Start Orvix automatically when you sign in.");
  });

  it("says the menu bar only on a Mac", async () => {
    onMac();
    await mount();
    expect(description("Launch at login")).toBe("Start Orvix automatically when you sign in (menu bar only).");
  });

  it("hides launch at login outside the desktop shell", async () => {
    env = installFakeCore();
    document.documentElement.setAttribute("data-runtime", "web");
    await render(
      <MemoryRouter>
        <SettingsPage />
      </MemoryRouter>,
    );
    await flush(5);
    expect(() => row("Launch at login")).toThrow();
  });

  it("reduces transparency in this page only", async () => {
    const { core } = await mount();
    const calls = core.calls.length;
    await click(rowSwitch("Reduce transparency"));
    expect(document.documentElement.getAttribute("data-reduce-transparency")).toBe("1");
    expect(window.localStorage.getItem(REDUCE_TRANSPARENCY_KEY)).toBe("1");
    await click(rowSwitch("Reduce transparency"));
    expect(document.documentElement.getAttribute("data-reduce-transparency")).toBe("0");
    expect(window.localStorage.getItem(REDUCE_TRANSPARENCY_KEY)).toBe("0");
    expect(core.calls.slice(calls).map((c) => c.method).filter((m) => m !== "get_config")).toEqual([]);
  });

  it("asks for notification permission from the clipboard notifications row", async () => {
    await mount();
    expect(row("Clipboard notifications").textContent).toContain("Needs Access");
    expect(description("Clipboard notifications")).toBe("Turn on desktop notifications for clipboard copy alerts.");
    expect(rowButton("Clipboard notifications", "Enable Notifications")).toBeTruthy();
  });

  it("names macOS and its System Settings in the clipboard notifications row on a Mac only", async () => {
    onMac();
    await mount();
    expect(description("Clipboard notifications")).toBe(
      "Turn on macOS notifications for clipboard copy alerts. If macOS already blocked them, enable notifications in System Settings for Orvix.",
    );
  });

  it("shows no macOS place on Linux anywhere on the screen", async () => {
    await mount();
    const text = document.querySelector("[data-screen]")?.textContent ?? "";
    expect(text).not.toMatch(/macOS|System Settings|menu bar|\/Applications|\bOpt\b|\bCmd\b/);
  });
});

describe("text cleanup and AI correction", () => {
  it("turns the rules off with the main switch", async () => {
    const { core } = await mount();
    expect(rowSwitch("Grammar & spelling").disabled).toBe(false);
    await click(rowSwitch("Enable text cleanup"));
    await flush();
    expect(core.callsOf("set_cleanup_enabled")[0].params).toEqual({ enabled: false });
    for (const title of ["Grammar & spelling", "Filler words", "Smart punctuation", "Professional tone", "Enhance with ChatGPT"]) {
      expect(rowSwitch(title).disabled).toBe(true);
    }
    await click(rowSwitch("Enable text cleanup"));
    await click(rowSwitch("Professional tone"));
    await flush();
    expect(core.config.cleanupProfessionalTone).toBe(true);
  });

  it("shows the account's state and connects", async () => {
    const { core } = await mount();
    expect(row("ChatGPT account").textContent).toContain("Not connected");
    core.handle("start_agent_login", () => ({ cliAvailable: true, connected: true, authProvider: "chatgpt", statusText: "Signed in" }));
    await click(rowButton("ChatGPT account", "Connect…")!);
    await flush();
    expect(row("ChatGPT account").textContent).toContain("Connected");
    expect(description("ChatGPT account")).toBe("GPT-5.6 Luna is ready for transcript correction.");
    expect(rowButton("ChatGPT account", "Disconnect")).toBeTruthy();
  });

  it("frees the button at once when the sign-in page cannot be opened, and signs in again from it", async () => {
    vi.useFakeTimers();
    const signedOut = { cliAvailable: true, connected: false, authProvider: null, statusText: "Not signed in" };
    const { core } = await mount();
    await act(async () => vi.advanceTimersByTimeAsync(0));
    let logins = 0;
    core.handle("get_agent_status", () => signedOut);
    core.handle("start_agent_login", () => {
      logins += 1;
      return { ...signedOut, authUrl: `https://auth.example.test/login/${logins}` };
    });
    const opened: unknown[] = [];
    const invoke = window.__ORVIX_SHELL__!.invoke;
    window.__ORVIX_SHELL__ = {
      ...window.__ORVIX_SHELL__!,
      invoke: (command, args) => {
        if (command !== "plugin:opener|open_url") return invoke(command, args);
        opened.push(args);
        return Promise.reject("Could not open the address: the desktop's opener failed (exit status: 4).");
      },
    };
    await click(rowButton("ChatGPT account", "Connect…")!);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(description("ChatGPT account")).toBe("Open this URL to sign in: https://auth.example.test/login/1");
    const retry = rowButton("ChatGPT account", "Retry")!;
    expect(retry.disabled).toBe(false);

    // Retry is another sign-in, not a status check; the first one's poll goes with it.
    await click(retry);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(logins).toBe(2);
    expect(opened).toEqual([{ url: "https://auth.example.test/login/1" }, { url: "https://auth.example.test/login/2" }]);
    expect(description("ChatGPT account")).toBe("Open this URL to sign in: https://auth.example.test/login/2");
    const polls = () => core.callsOf("get_agent_status").length;
    const before = polls();
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(polls() - before).toBe(1);

    // A sign-in done at the address shown is still seen.
    core.handle("get_agent_status", () => ({ ...signedOut, connected: true, authProvider: "chatgpt" }));
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(row("ChatGPT account").textContent).toContain("Connected");
    expect(rowButton("ChatGPT account", "Disconnect")?.disabled).toBe(false);
  });

  it("shows a failed status check and retries it", async () => {
    env = installFakeCore();
    env.core.fail("get_agent_status", "The coding assistant is not available yet.");
    document.documentElement.setAttribute("data-runtime", "desktop");
    await render(
      <MemoryRouter>
        <SettingsPage />
      </MemoryRouter>,
    );
    await flush(5);
    expect(row("ChatGPT account").textContent).toContain("Error");
    expect(description("ChatGPT account")).toBe("The coding assistant is not available yet.");
    env.core.restore("get_agent_status");
    await click(rowButton("ChatGPT account", "Retry")!);
    await flush();
    expect(description("ChatGPT account")).toBe("Not connected");
  });
});

describe("updates", () => {
  it("offers a restart for a pending update", async () => {
    const { core } = await mount({ config: { pendingUpdateVersion: "1.3.0" } });
    await click(rowButton("Updates", "Restart Now")!);
    await flush();
    expect(core.callsOf("restart_app")).toHaveLength(1);
  });

  it("says that a build without an update endpoint and key does not check, and offers no check", async () => {
    const config = { updatesConfigured: false } as unknown as FakeCoreOptions["config"];
    await mount({ config });
    expect(description("Updates")).toBe("Updates are not set up for this build.");
    expect(row("Updates").querySelectorAll("button")).toHaveLength(0);
  });

  it("shows an updater that cannot check as an error", async () => {
    await mount();
    await click(rowButton("Updates", "Check for Updates…")!);
    await flush();
    expect(description("Updates")).toMatch(/^Error: command plugin:updater\|check not found$/);
  });

  it("declining a found update leaves it available", async () => {
    await mount();
    const invoke = window.__ORVIX_SHELL__!.invoke;
    window.__ORVIX_SHELL__ = {
      ...window.__ORVIX_SHELL__!,
      invoke: async (command, args) => (command === "plugin:updater|check" ? { rid: 1, version: "1.4.0" } : invoke(command, args)),
    };
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    await click(rowButton("Updates", "Check for Updates…")!);
    await flush();
    expect(confirm).toHaveBeenCalledWith("Update available: v1.4.0\n\nDownload and install now?");
    expect(description("Updates")).toBe("Update available: v1.4.0");
    expect(rowButton("Updates", "Check for Updates…")).toBeTruthy();
    confirm.mockReturnValue(true);
    await click(rowButton("Updates", "Check for Updates…")!);
    await flush();
    expect(description("Updates")).toBe("Error: command plugin:updater|download_and_install not found");
    confirm.mockRestore();
  });
});

describe("the hotkeys section", () => {
  it("scrolls to the hotkeys panel on arrival at ?section=hotkeys", async () => {
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    await mount({}, "/settings?section=hotkeys");
    await act(async () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    expect(scroll).toHaveBeenCalledWith({ behavior: "smooth", block: "start" });
    expect(scroll.mock.contexts[0]).toBe(document.querySelector('[data-section="hotkeys"]'));
  });
});
