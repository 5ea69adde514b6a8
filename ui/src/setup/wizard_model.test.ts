import { describe, expect, it } from "vitest";

import { defaultFakeConfig } from "../core/fake_core";
import type { OnboardingStatus } from "../core/types";
import {
  animatesDots,
  availableChoiceForModelId,
  choiceForModelId,
  creepCeiling,
  creepStep,
  currentWizardStep,
  easeStep,
  holdShortcut,
  holdShortcutLabel,
  isChordedActivationKey,
  labelKeycaps,
  progressEventApplies,
  qwenRuntimeSupported,
  raisedTarget,
  readProgressEvent,
  splitEllipsis,
  stageMessage,
  stepCounterText,
  stepProgressPercent,
  toggleShortcut,
  toggleShortcutLabel,
  wizardStageProgress,
  WIZARD_STEPS,
} from "./wizard_model";

type StatusFields = Partial<Omit<OnboardingStatus, "permissions">> & { permissions?: Partial<OnboardingStatus["permissions"]> };

function status(fields: StatusFields = {}): OnboardingStatus {
  return {
    completed: false,
    whisperReady: false,
    pendingUpdateVersion: null,
    ...fields,
    permissions: { microphone: true, accessibility: true, inputMonitoring: true, ...fields.permissions },
  };
}

describe("steps", () => {
  it("counts five steps with their labels and bar percents", () => {
    expect(WIZARD_STEPS.map((s) => [s.id, s.label, stepCounterText(s.id), stepProgressPercent(s.id)])).toEqual([
      ["microphone", "Microphone", "Step 1 of 5", 20],
      ["accessibility", "Accessibility", "Step 2 of 5", 40],
      ["inputMonitoring", "Input Monitoring", "Step 3 of 5", 60],
      ["model", "Speech Model", "Step 4 of 5", 80],
      ["done", "Try Dictation", "Step 5 of 5", 100],
    ]);
  });

  it.each([
    ["no status yet", null, false, false, null],
    ["a completed first status", status({ completed: true }), false, false, null],
    ["completed after an incomplete one", status({ completed: true }), true, false, "done"],
    ["completed and finished", status({ completed: true }), true, true, null],
    ["everything missing", status({ permissions: { microphone: false, accessibility: false, inputMonitoring: false } }), true, false, "microphone"],
    ["accessibility and input monitoring missing", status({ permissions: { accessibility: false, inputMonitoring: false } }), true, false, "accessibility"],
    ["input monitoring missing", status({ permissions: { inputMonitoring: false } }), true, false, "inputMonitoring"],
    ["only the model missing", status(), true, false, "model"],
  ] as const)("%s", (_name, s, engaged, finished, step) => {
    expect(currentWizardStep({ status: s, engaged, finished })).toBe(step);
  });
});

describe("model choices", () => {
  it.each([
    ["mlx-community/Qwen3-ASR-1.7B-8bit", "mlx-community/Qwen3-ASR-1.7B-8bit"],
    ["  large-v3-turbo  ", "large-v3-turbo"],
    ["parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3-int8"],
    ["mlx-community/Qwen3-ASR-0.6B-4bit", "mlx-community/Qwen3-ASR-1.7B-8bit"],
    ["qwen3-asr-small", "mlx-community/Qwen3-ASR-1.7B-8bit"],
    ["sense-voice-zh-en-ja-ko-yue-int8-2025-09-09", "parakeet-tdt-0.6b-v3-int8"],
    ["PARAKEET-tdt-0.6b-v2-int8", "parakeet-tdt-0.6b-v3-int8"],
    ["small.en", "large-v3-turbo"],
    ["", "large-v3-turbo"],
  ])("%s gives the choice %s", (id, choice) => {
    expect(choiceForModelId(id).id).toBe(choice);
  });

  it("offers Whisper in place of Qwen where Qwen cannot run", () => {
    expect(availableChoiceForModelId("mlx-community/Qwen3-ASR-1.7B-8bit", false).id).toBe("large-v3-turbo");
    expect(availableChoiceForModelId("mlx-community/Qwen3-ASR-1.7B-8bit", true).id).toBe("mlx-community/Qwen3-ASR-1.7B-8bit");
    expect(availableChoiceForModelId("parakeet-tdt-0.6b-v3-int8", false).id).toBe("parakeet-tdt-0.6b-v3-int8");
  });

  it.each([
    ["Linux x86_64 Mozilla/5.0 (X11; Linux x86_64)", false, false],
    ["MacIntel Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4)", false, true],
    ["macOS", false, true],
    ["Linux x86_64", true, true],
  ])("Qwen on %s (runtime ready: %s) is supported: %s", (platform, ready, supported) => {
    expect(qwenRuntimeSupported(platform, ready)).toBe(supported);
  });
});

describe("wizardStageProgress", () => {
  it.each([
    ["runtime_download", 0, 0],
    ["runtime_download", 100, 28],
    ["runtime_extract", 50, 34],
    ["venv", 100, 55],
    ["pip", 0, 55],
    ["pip", 100, 70],
    ["model_prepare", 100, 78],
    ["model_download", 0, 78],
    ["model_download", 100, 97],
    ["prewarm", 100, 100],
    ["binary", 50, 9],
    ["binary", 100, 18],
    ["model", 0, 18],
    ["model", 50, 59],
    ["model", 100, 100],
    ["something_else", 42, 42],
    ["", 7, 7],
  ])("%s at %s%% is %s%% overall", (stage, percent, overall) => {
    expect(wizardStageProgress(stage, percent)).toBeCloseTo(overall, 10);
  });

  it("has the creep ceilings of the silent Qwen stages and none elsewhere", () => {
    expect(creepCeiling("runtime_extract")).toBeCloseTo(38.8, 10);
    expect(creepCeiling("venv")).toBeCloseTo(53.8, 10);
    expect(creepCeiling("pip")).toBeCloseTo(69.1, 10);
    expect(creepCeiling("model_prepare")).toBeCloseTo(77.68, 10);
    expect(creepCeiling("prewarm")).toBeCloseTo(99.94, 10);
    for (const stage of ["runtime_download", "model_download", "model", "binary", "other"]) expect(creepCeiling(stage)).toBeNull();
  });
});

describe("stage messages", () => {
  it.each([
    ["qwen", "runtime_download", 42, undefined, "Downloading managed Python… 42%"],
    ["qwen", "runtime_extract", 10, "ignored", "Extracting runtime…"],
    ["qwen", "venv", 10, undefined, "Creating environment…"],
    ["qwen", "pip", 10, "Collecting mlx", "Installing packages…"],
    ["qwen", "model_prepare", 0, undefined, "Preparing download…"],
    ["qwen", "model_prepare", 0, "  Resolving files…  ", "Resolving files…"],
    ["qwen", "model_download", 55, "   ", "Downloading model… 55%"],
    ["qwen", "model_download", 55, "Fetching weights 2/4", "Fetching weights 2/4"],
    ["qwen", "prewarm", 0, undefined, "Warming up model…"],
    ["qwen", "prewarm", 0, "Loading weights…", "Loading weights…"],
    ["whisper", "model", 37, "ignored", "Downloading model… 37%"],
    ["parakeet", "binary", 80, undefined, "Downloading runtime binary… 80%"],
    ["parakeet", "model", 5, undefined, "Downloading model… 5%"],
    ["whisper", "verify", 100, "  Checking file  ", "Checking file"],
    ["whisper", "verify", 100, "", ""],
    ["whisper", "verify", 64, undefined, "verify 64%"],
    ["qwen", "binary", 12, undefined, "Downloading runtime binary… 12%"],
  ] as const)("%s %s at %s%% with %j", (provider, stage, p, message, text) => {
    expect(stageMessage(provider, stage, p, message)).toBe(text);
  });

  it("reads an event: lower-cased stage, the overall percent of its clamped stage percent, its message", () => {
    expect(readProgressEvent({ stage: "MODEL", progress: 0.426, message: "x" })).toEqual({
      stage: "model",
      stagePercent: 42.6,
      overall: 18 + 42.6 * 0.82,
      note: "x",
    });
    expect(readProgressEvent({ stage: "model", progress: 1.7 }).overall).toBe(100);
    expect(readProgressEvent({ stage: "model", progress: null }).overall).toBe(18);
    expect(readProgressEvent({ progress: 0.5 })).toEqual({ stage: "", stagePercent: 50, overall: 50, note: null });
  });

  it("takes an event only of the chosen provider's type and model", () => {
    expect(progressEventApplies("whisper_progress", { modelId: "large-v3-turbo" }, "whisper", "large-v3-turbo")).toBe(true);
    expect(progressEventApplies("whisper_progress", {}, "whisper", "large-v3-turbo")).toBe(true);
    expect(progressEventApplies("whisper_progress", { modelId: "  " }, "whisper", "large-v3-turbo")).toBe(true);
    expect(progressEventApplies("whisper_progress", { modelId: "small.en" }, "whisper", "large-v3-turbo")).toBe(false);
    expect(progressEventApplies("parakeet_progress", {}, "whisper", "large-v3-turbo")).toBe(false);
    expect(progressEventApplies("qwen_progress", {}, "qwen", "mlx-community/Qwen3-ASR-1.7B-8bit")).toBe(true);
  });
});

describe("percent easing and creep", () => {
  it("raises the target only by 0.1 points or more", () => {
    expect(raisedTarget(10, 10.05)).toBe(10);
    expect(raisedTarget(10, 10.1)).toBeCloseTo(10.1, 10);
    expect(raisedTarget(40, 20)).toBe(40);
  });

  it("eases by 18% of the gap, at least 0.45 and at most 2.8 points, never past the target", () => {
    expect(easeStep(0, 100)).toBe(2.8);
    expect(easeStep(0, 10)).toBeCloseTo(1.8, 10);
    expect(easeStep(9, 10)).toBeCloseTo(9.45, 10);
    expect(easeStep(9.8, 10)).toBe(10);
    expect(easeStep(50, 40)).toBe(50);
  });

  it("creeps by 8% of the gap, at least 0.18 and at most 0.9 points, never past the ceiling", () => {
    expect(creepStep(28, 38.8)).toBeCloseTo(28.864, 10);
    expect(creepStep(0, 99.94)).toBe(0.9);
    expect(creepStep(38.7, 38.8)).toBe(38.8);
    expect(creepStep(38.8, 38.8)).toBe(38.8);
  });

  it("reaches the target in a bounded number of steps", () => {
    let displayed = 0;
    let steps = 0;
    while (displayed < 100 && steps < 1000) {
      displayed = easeStep(displayed, 100);
      steps += 1;
    }
    expect(displayed).toBe(100);
    expect(steps).toBeLessThan(80);
  });
});

describe("splitEllipsis", () => {
  it.each([
    ["Downloading model… 42%", "Downloading model", "42%", true],
    ["Downloading model...   42%", "Downloading model", "42%", true],
    ["Fetching   … 3 of 4 files", "Fetching", "3 of 4 files", true],
    ["Extracting runtime…", "Extracting runtime", null, true],
    ["Warming up...  ", "Warming up", null, true],
    ["Preparing download", "Preparing download", null, false],
    ["Install complete.", "Install complete.", null, false],
    ["v1…2", "v1…2", null, false],
    ["", "", null, false],
  ])("%j", (message, leading, trailing, hasEllipsis) => {
    expect(splitEllipsis(message)).toEqual({ leading, trailing, hasEllipsis });
  });

  it("animates dots only while installing a message with an ellipsis that is not complete or failed", () => {
    expect(animatesDots("Downloading model… 42%", true)).toBe(true);
    expect(animatesDots("Downloading model… 42%", false)).toBe(false);
    expect(animatesDots("Preparing download", true)).toBe(false);
    expect(animatesDots("Download complete…", true)).toBe(false);
    expect(animatesDots("Step FAILED...", true)).toBe(false);
  });
});

describe("the done step's shortcuts", () => {
  const config = defaultFakeConfig();
  const noBinding = (fn: boolean) => ({
    ...config,
    hotkeys: { hold: { enabled: fn, binding: null }, toggle: { enabled: fn, binding: null } },
    fnHoldToTalkEnabled: fn,
    fnSpaceToggleEnabled: fn,
  });

  it("labels the bindings, or the Fn defaults, or Disabled on a Mac", () => {
    const mac = true;
    expect([holdShortcutLabel(config, mac), toggleShortcutLabel(config, mac)]).toEqual(["Fn", "Fn + Space"]);
    const ctrlK = { key: "KeyK", modifiers: { ctrl: true, shift: true, alt: false, meta: false, fn_key: false } };
    const custom = { ...config, hotkeys: { hold: { enabled: true, binding: ctrlK }, toggle: { enabled: true, binding: ctrlK } } };
    expect([holdShortcutLabel(custom, mac), toggleShortcutLabel(custom, mac)]).toEqual(["Ctrl + Shift + K", "Ctrl + Shift + K"]);
    expect([holdShortcutLabel(noBinding(true), mac), toggleShortcutLabel(noBinding(true), mac)]).toEqual(["Fn", "Fn + Space"]);
    expect([holdShortcutLabel(noBinding(false), mac), toggleShortcutLabel(noBinding(false), mac)]).toEqual(["Disabled", "Disabled"]);
    expect([holdShortcutLabel(null, mac), toggleShortcutLabel(null, mac)]).toEqual(["Fn", "Fn + Space"]);
  });

  it("shows what this keyboard presses, as the core tells it, and no Fn default a PC keyboard cannot press", () => {
    const none = { ctrl: false, shift: false, alt: false, meta: false, fn_key: false };
    const ctrlShiftSpace = { key: "Space", modifiers: { ...none, ctrl: true, shift: true } };
    const told = {
      ...config,
      hotkeys: {
        hold: { ...config.hotkeys.hold, effectiveBinding: ctrlShiftSpace },
        toggle: { ...config.hotkeys.toggle, effectiveBinding: null },
      },
    };
    expect(holdShortcut(told, false)).toEqual({ label: "Ctrl + Shift + Space", cannotPress: null, replaces: "Fn" });
    expect(toggleShortcut(told, false)).toEqual({ label: "", cannotPress: "Fn + Space", replaces: null });
    // A core that does not tell: the stored bindings as they are.
    expect(holdShortcut(config, false)).toEqual({ label: "Fn", cannotPress: null, replaces: null });
    expect([holdShortcutLabel(noBinding(true), false), toggleShortcutLabel(noBinding(true), false)]).toEqual(["Unassigned", "Unassigned"]);
    expect([holdShortcutLabel(noBinding(false), false), toggleShortcutLabel(noBinding(false), false)]).toEqual(["Disabled", "Disabled"]);
  });

  it.each([
    ["Fn + Space", { keycaps: ["Fn", "Space"] }],
    ["  Ctrl +  + Shift + K ", { keycaps: ["Ctrl", "Shift", "K"] }],
    ["Fn", { keycaps: ["Fn"] }],
    ["Disabled", { text: "Disabled" }],
    [" Unassigned ", { text: "Unassigned" }],
    ["   ", { text: "Unassigned" }],
  ])("%j is drawn as %j", (label, drawn) => {
    expect(labelKeycaps(label)).toEqual(drawn);
  });
});

describe("keys while the wizard is open", () => {
  const key = (fields: Partial<KeyboardEvent>) => ({ key: "", code: "", ctrlKey: false, altKey: false, metaKey: false, ...fields });
  it.each([
    [{ key: "Enter", code: "Enter", ctrlKey: true }, true],
    [{ key: " ", code: "Space", ctrlKey: true }, true],
    [{ key: " ", code: "Space", altKey: true }, true],
    [{ key: "Enter", code: "NumpadEnter", metaKey: true }, true],
    [{ key: "Enter", code: "Enter" }, false],
    [{ key: " ", code: "Space" }, false],
    [{ key: "k", code: "KeyK", ctrlKey: true }, false],
    [{ key: "Tab", code: "Tab", altKey: true }, false],
  ])("%j presses no button: %s", (fields, chorded) => {
    expect(isChordedActivationKey(key(fields))).toBe(chorded);
  });
});
