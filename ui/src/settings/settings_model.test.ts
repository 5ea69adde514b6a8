import { describe, expect, it } from "vitest";

import { CoreRuntimeUnavailableError, CoreTimeoutError } from "../core/errors";
import { defaultFakeConfig } from "../core/fake_core";
import type { AudioInputDevice } from "../core/types";
import {
  accountRow,
  applyUpdaterEvent,
  binaryDescription,
  configErrorText,
  currentModelId,
  customModelDescription,
  engineForModelId,
  microphoneDescription,
  microphoneOptions,
  modelOptions,
  updateDescription,
  updateErrorText,
} from "./settings_model";

const config = defaultFakeConfig();

describe("the current model", () => {
  it.each([
    [{ activeSttModelId: "small.en" }, "small.en"],
    [{ activeSttModelId: "", qwenModelId: "mlx-community/Qwen3-ASR-1.7B-8bit" }, "mlx-community/Qwen3-ASR-1.7B-8bit"],
    [{ activeSttModelId: "", qwenModelId: "qwen3-asr", parakeetModelId: "sense-voice-x" }, "sense-voice-x"],
    [{ activeSttModelId: "", qwenModelId: "", parakeetModelId: "other", whisperModelId: "base.en" }, "base.en"],
    [{ activeSttModelId: "", qwenModelId: "", parakeetModelId: "", whisperModelId: "" }, "large-v3-turbo"],
  ])("%j", (fields, id) => {
    expect(currentModelId({ ...config, ...fields })).toBe(id);
  });

  it("finds the engine by a case-sensitive prefix", () => {
    expect(engineForModelId("mlx-community/Qwen3-ASR-1.7B-8bit")).toBe("qwen");
    expect(engineForModelId("qwen3-asr-1.7b")).toBe("whisper");
    expect(engineForModelId("parakeet-tdt-0.6b-v3-int8")).toBe("parakeet");
    expect(engineForModelId("sense-voice-zh")).toBe("parakeet");
    expect(engineForModelId("large-v3-turbo")).toBe("whisper");
  });
});

describe("model options", () => {
  const lists = {
    whisper: [
      { id: "large-v3-turbo", displayName: "Large V3 Turbo", notes: "Large" },
      { id: "tiny", displayName: "Tiny", note: "Smallest", notes: null } as never,
      { id: "distil-large-v3", displayName: "Distil Large V3", notes: "Large, faster" },
    ],
    parakeet: [
      { id: "parakeet-tdt-0.6b-v3-int8", displayName: "Parakeet TDT", notes: null },
      { id: "sense-voice", displayName: "SenseVoice Small (ZH/EN/JA/KO/YUE)", notes: "Multilingual" },
    ],
    qwen: [{ id: "mlx-community/Qwen3-ASR-1.7B-8bit", displayName: "Qwen3-ASR 1.7B", notes: "  " }],
  };

  it("labels every model with its provider and the notes its name does not already say, in list order", () => {
    expect(modelOptions(lists, "tiny")).toEqual([
      { id: "large-v3-turbo", label: "Whisper · Large V3 Turbo" },
      { id: "tiny", label: "Whisper · Tiny — Smallest" },
      { id: "distil-large-v3", label: "Whisper · Distil Large V3 — Large, faster" },
      { id: "parakeet-tdt-0.6b-v3-int8", label: "Parakeet · Parakeet TDT" },
      { id: "sense-voice", label: "Parakeet · SenseVoice Small (ZH/EN/JA/KO/YUE) — Multilingual" },
      { id: "mlx-community/Qwen3-ASR-1.7B-8bit", label: "Qwen · Qwen3-ASR 1.7B" },
    ]);
  });

  it("adds the current id when no list has it, with its engine's label", () => {
    expect(modelOptions(lists, "qwen3-asr-custom").at(-1)).toEqual({ id: "qwen3-asr-custom", label: "Whisper · qwen3-asr-custom" });
    expect(modelOptions(lists, "mlx-community/Qwen3-ASR-0.6B").at(-1)).toEqual({
      id: "mlx-community/Qwen3-ASR-0.6B",
      label: "Qwen3 ASR · mlx-community/Qwen3-ASR-0.6B",
    });
  });
});

describe("path rows", () => {
  it("describes the engine's model and binary", () => {
    const paths = { ...config, whisperModelPath: "/m/ggml.bin", parakeetBinaryPath: "/bin/sherpa", qwenBinaryPath: "/venv/python" };
    expect(customModelDescription(paths, "whisper")).toBe("/m/ggml.bin");
    expect(customModelDescription(paths, "parakeet")).toBe("None");
    expect(customModelDescription(paths, "qwen")).toBe("Managed by setup · mlx-community/Qwen3-ASR-1.7B-8bit");
    expect(customModelDescription({ ...paths, qwenModelId: "" }, "qwen")).toBe("Managed by setup · mlx-community/Qwen3-ASR-1.7B-8bit");
    expect(binaryDescription(paths, "whisper")).toBe("Auto");
    expect(binaryDescription(paths, "parakeet")).toBe("/bin/sherpa");
    expect(binaryDescription(paths, "qwen")).toBe("/venv/python");
  });
});

describe("the microphone", () => {
  const devices: AudioInputDevice[] = [
    { id: "mic", name: "Built-in Microphone", isDefault: true, risk: "normal" },
    { id: "loop", name: "Loopback", isDefault: true, risk: "virtual" },
    { id: "usb", name: "USB Mic", isDefault: false, risk: "normal" },
  ];

  it("lists the default first and marks risky and default devices", () => {
    expect(microphoneOptions(devices, null, null).map((o) => [o.id, o.label])).toEqual([
      ["__default__", "System Default"],
      ["mic", "Built-in Microphone · Default"],
      ["loop", "Loopback · Risky"],
      ["usb", "USB Mic"],
    ]);
  });

  it("keeps a pinned device that is gone as a disabled choice", () => {
    expect(microphoneOptions(devices, "gone", "Old Mic").at(-1)).toEqual({ id: "gone", label: "Old Mic (not connected)", disabled: true });
  });

  it.each([
    [null, "Use the system default microphone. Pick a device to avoid routing drift."],
    ["usb", "Pinned to USB Mic."],
    ["loop", "Pinned to a risky virtual or remote input. This can leak machine audio."],
    ["gone", "Use the system default microphone. Pick a device to avoid routing drift."],
  ])("pinned %s", (pinned, text) => {
    expect(microphoneDescription(devices, pinned)).toBe(text);
  });
});

describe("the configuration loop's texts", () => {
  it.each([
    [new CoreTimeoutError("ping", 1500), "Core request timed out."],
    [new CoreRuntimeUnavailableError("ping"), "Desktop runtime not available."],
    [new Error("Core is unavailable."), "Core is unavailable."],
    [new Error("   "), "Core is still starting."],
    [{}, "Core is still starting."],
    ["Lock poisoned", "Lock poisoned"],
  ])("%s", (cause, text) => {
    expect(configErrorText(cause)).toBe(text);
  });
});

describe("the account row", () => {
  const known = { cliAvailable: true, connected: false, authProvider: null, statusText: "Signed out" };
  it.each([
    ["checking", { status: null, error: null, connecting: false }, ["Checking", "Checking account…", "Connect…", false]],
    ["an error", { status: null, error: "Could not check ChatGPT connection.", connecting: false }, ["Error", "Could not check ChatGPT connection.", "Retry", false]],
    ["not connected", { status: known, error: null, connecting: false }, ["Not connected", "Signed out", "Connect…", false]],
    ["connected", { status: { ...known, connected: true }, error: null, connecting: false }, ["Connected", "GPT-5.6 Luna is ready for transcript correction.", "Disconnect", false]],
    ["no command-line tool", { status: { ...known, cliAvailable: false, statusText: "Codex CLI not found" }, error: null, connecting: false }, ["Unavailable", "Codex CLI not found", "Connect…", true]],
    ["connecting", { status: known, error: null, connecting: true }, ["Not connected", "Signed out", "Connecting…", true]],
  ] as const)("%s", (_name, state, [badge, description, button, disabled]) => {
    const row = accountRow(state);
    expect([row.badge.label, row.description, row.button.label, row.button.disabled]).toEqual([badge, description, button, disabled]);
  });
});

describe("the update row", () => {
  const base = { status: "idle", foundVersion: null, pendingVersion: null, percentage: 0, error: null } as const;
  it.each([
    [{}, "Automatic background checks run about every 6 hours. Use this for an immediate check."],
    [{ status: "checking" }, "Checking…"],
    [{ status: "downloading", percentage: 42 }, "Downloading… 42%"],
    [{ status: "available", foundVersion: "1.3.0" }, "Update available: v1.3.0"],
    [{ status: "available" }, "Update available: v?"],
    [{ status: "error", error: "network down" }, "Error: network down"],
    [{ status: "error" }, "Error: unknown"],
    [{ status: "done", pendingVersion: "1.3.0" }, "Installed v1.3.0. Restart to apply."],
    [{ status: "done" }, "Up to date."],
  ] as const)("%j", (fields, text) => {
    expect(updateDescription({ ...base, ...fields })).toBe(text);
  });

  it("follows the updater's download events", () => {
    let p = { downloaded: 0, total: 0, percentage: 0 };
    p = applyUpdaterEvent(p, { event: "Started", data: { contentLength: 200 } });
    p = applyUpdaterEvent(p, { event: "Progress", data: { chunkLength: 50 } });
    expect(p).toEqual({ downloaded: 50, total: 200, percentage: 25 });
    p = applyUpdaterEvent(p, { event: "Progress", data: { chunkLength: 250 } });
    expect(p.percentage).toBe(100);
    p = applyUpdaterEvent(p, { event: "Finished" });
    expect(p).toEqual({ downloaded: 200, total: 200, percentage: 100 });
    const unknownSize = applyUpdaterEvent(applyUpdaterEvent({ downloaded: 0, total: 0, percentage: 0 }, { event: "Started" }), {
      event: "Progress",
      data: { chunkLength: 10 },
    });
    expect(unknownSize).toEqual({ downloaded: 10, total: 0, percentage: 0 });
  });

  it.each([
    [new Error("  signature mismatch "), "signature mismatch"],
    ["  offline ", "offline"],
    [{ message: " bad manifest " }, "bad manifest"],
    [{ code: 7 }, '{"code":7}'],
    [{}, "Failed to check/update"],
    [null, "Failed to check/update"],
    ["", "Failed to check/update"],
  ])("failure %j", (cause, text) => {
    expect(updateErrorText(cause)).toBe(text);
  });
});
