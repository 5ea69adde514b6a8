import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { FakeEnvironment } from "../test/fake_env";
import { click, flush, unmountAll } from "../test/render";
import { button, buttons, description, pressKey, renderScreen } from "../test/screens";

let env: FakeEnvironment | null = null;
afterEach(async () => {
  vi.restoreAllMocks();
  await unmountAll();
  env?.cleanup();
  env = null;
});

const card = (id: string) => document.querySelector<HTMLElement>(`[data-model-id="${id}"]`)!;
const cardIds = () => Array.from(document.querySelectorAll<HTMLElement>("[data-model-id]")).map((c) => c.dataset.modelId);
const until = async (what: string, check: () => boolean) => {
  for (let i = 0; i < 1000 && !check(); i += 1) await act(async () => new Promise((r) => setTimeout(r, 10)));
  if (!check()) throw new Error(`timed out waiting for ${what}`);
};

describe("ModelsPage", () => {
  it("lists the cards in order, the active one first and marked", async () => {
    env = await renderScreen("/models", { config: { activeSttModelId: "large-v3-turbo" } });
    expect(cardIds()).toEqual([
      "large-v3-turbo",
      "mlx-community/Qwen3-ASR-1.7B-8bit",
      "parakeet-tdt-0.6b-v3-int8",
      "small.en",
      "base.en",
    ]);
    expect(card("large-v3-turbo").dataset.active).toBe("true");
    expect(card("large-v3-turbo").textContent).toContain("Active");
    expect(document.querySelector("[data-models-count]")?.textContent).toBe("5 models");
    expect(document.querySelector("[data-models-panel]")?.textContent).toContain("Model Storage · Whisper");
  });

  it("a Qwen model that is not installed needs its runtime, shows its setup and cannot be selected", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    env = await renderScreen("/models");
    const qwen = card("mlx-community/Qwen3-ASR-1.7B-8bit");
    expect(qwen.textContent).toContain("Managed runtime needed");
    expect(qwen.dataset.disabled).toBe("true");
    expect(qwen.getAttribute("role")).toBe("group");
    expect(qwen.tabIndex).toBe(-1);
    await click(qwen);
    expect(env.core.callsOf("set_active_stt_model")).toHaveLength(0);
    await click(button("View setup", qwen));
    expect(qwen.textContent).toContain("You do not need a separate Python setup.");
    expect(button("Hide details", qwen)).toBeTruthy();
  });

  it("shows Qwen as not available where its runtime cannot run, with the reason and no download", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    env = await renderScreen("/models");
    const qwen = card("mlx-community/Qwen3-ASR-1.7B-8bit");
    expect(qwen.querySelector("[data-model-unavailable]")?.textContent).toBe("Not available here");
    expect(qwen.querySelector("[data-model-unavailable-reason]")?.textContent).toBe(
      "Qwen3-ASR runs on the MLX runtime, which needs an Apple Silicon Mac. Whisper runs on this computer.",
    );
    expect(qwen.textContent).not.toContain("Managed runtime needed");
    expect(qwen.querySelectorAll("button")).toHaveLength(0);
    // The rest of the card stays: its size, provider and ratings.
    expect(qwen.textContent).toContain("800 MB");
    expect(qwen.textContent).toContain("Speed");
    await click(button("Qwen"));
    const panel = document.querySelector("[data-models-panel]")!;
    expect(panel.querySelector("[data-qwen-unavailable]")?.textContent).toContain("needs an Apple Silicon Mac");
    expect(button("Repair setup", panel).disabled).toBe(true);
    expect(env.core.callsOf("install_qwen")).toHaveLength(0);
  });

  it("filters by engine and the panel follows the filter", async () => {
    env = await renderScreen("/models");
    await click(button("Parakeet"));
    expect(cardIds()).toEqual(["parakeet-tdt-0.6b-v3-int8"]);
    expect(document.querySelector("[data-models-panel]")?.textContent).toContain("Model Storage · Parakeet");
    await click(button("Qwen"));
    expect(document.querySelector("[data-models-panel]")?.textContent).toContain("Runtime · Qwen");
    expect(document.querySelector("[data-models-panel]")?.textContent).toContain("Managed runtime not installed");
  });

  it("installs a model with progress and selects an installed one from the keyboard", async () => {
    env = await renderScreen("/models", { installStepMs: 200 });
    await click(button("Download Small (English)"));
    await until("the job line", () => card("small.en")?.querySelector("[data-model-job]")?.textContent?.includes("Whisper") ?? false);
    await until("progress", () => /downloading model… \d+%/.test(card("small.en").textContent ?? ""));
    await until("the install to end", () => card("small.en")?.querySelector("[data-model-job]") === null);
    await flush();
    // The core selects the model it installed.
    expect(cardIds()[0]).toBe("small.en");
    await pressKey(card("large-v3-turbo"), "Enter");
    await flush();
    expect(env.core.callsOf("set_active_stt_model").at(-1)?.params).toEqual({ modelId: "large-v3-turbo" });
  });

  it("shows a failed install's error on its card and offers to try again", async () => {
    env = await renderScreen("/models");
    env.core.installFailure = "  Download failed: HTTP 404  ";
    await click(button("Download Base (English)"));
    await flush();
    expect(card("base.en").querySelector("[data-model-error]")?.textContent).toBe("Download failed: HTTP 404");
    expect(buttons("Download Base (English)")).toHaveLength(0);
    env.core.installFailure = null;
    await click(button("Try again", card("base.en")));
    await until("the install to end", () => card("base.en")?.querySelector("[data-model-job]") === null);
    await flush();
    expect(env.core.callsOf("install_whisper")).toHaveLength(2);
    expect(card("base.en").querySelector("[data-model-error]")).toBeNull();
  });

  it("keeps a failed install's error when a status answer from before the failure comes after it", async () => {
    env = await renderScreen("/models");
    const core = env.core;
    let failInstall: (cause: Error) => void = () => undefined;
    core.handle("install_whisper", () => new Promise((_, reject) => (failInstall = reject)));
    await click(button("Download Base (English)"));
    // A poll on its way: Whisper's table still lists the install, and the other tables answer late.
    const running = { modelId: "base.en", stage: "model", progress: 0.4, message: "model 40%" };
    let whisperTable: unknown = { busy: true, ...running, jobs: [running] };
    core.handle("get_whisper_install_status", () => whisperTable);
    let answerLate: () => void = () => undefined;
    const late = new Promise<void>((resolve) => (answerLate = resolve));
    const before = core.callsOf("get_qwen_install_status").length;
    core.handle("get_qwen_install_status", () => {
      core.restore("get_qwen_install_status");
      return late.then(() => ({ busy: false, modelId: "", stage: null, progress: null, message: null, jobs: [] }));
    });
    await until("a poll", () => core.callsOf("get_qwen_install_status").length > before);
    whisperTable = { busy: false, modelId: "", stage: null, progress: null, message: null, jobs: [] };
    await act(async () => failInstall(new Error("Download failed: HTTP 404")));
    await flush();
    await act(async () => answerLate());
    await flush();
    expect(card("base.en").querySelector("[data-model-error]")?.textContent).toBe("Download failed: HTTP 404");
    expect(card("base.en").querySelector("[data-model-job]")).toBeNull();
    expect(button("Try again", card("base.en"))).toBeTruthy();
  });

  // The window's page let go and made again, or a tab reloaded, after an install failed.
  it("shows on a card the failure of an install that ended while no page of the screen waited for it", async () => {
    env = await renderScreen("/models", {}, (e) => {
      e.core.installed = new Set();
      e.core.installFailure = "Whisper model download failed after 3 attempts: transfer closed with 1000 bytes remaining to read";
      void e.core.request("install_whisper", { modelId: "base.en" }).catch(() => undefined);
    });
    await until("the failure on its card", () => card("base.en")?.querySelector("[data-model-error]") != null);
    expect(card("base.en").querySelector("[data-model-error]")?.textContent).toBe(
      "The download broke off before the whole file arrived. Check your internet connection and try again.",
    );
    expect(button("Try again", card("base.en"))).toBeTruthy();
    expect(env.core.callsOf("install_whisper")).toHaveLength(1);
  });

  it("says what a download that did not match means, not its digests", async () => {
    env = await renderScreen("/models");
    const digest = (c: string) => c.repeat(64);
    env.core.installFailure = `Whisper model download failed after 3 attempts: checksum mismatch: expected ${digest("a")}, received ${digest("b")}`;
    await click(button("Download Base (English)"));
    await flush();
    const shown = card("base.en").querySelector("[data-model-error]")?.textContent ?? "";
    expect(shown).toBe("The downloaded file did not match. Try again.");
    expect(shown).not.toContain(digest("a"));
    expect(button("Try again", card("base.en"))).toBeTruthy();
  });

  it("always asks before deleting a model", async () => {
    env = await renderScreen("/models");
    await click(button("Delete Large v3 Turbo"));
    const dialog = () => document.querySelector('[role="alertdialog"]');
    expect(dialog()?.textContent).toContain("Delete this model?");
    expect(dialog()?.textContent).toContain("This only deletes the downloaded model data. Bundled models cannot be removed.");
    await click(button("Cancel"));
    expect(env.core.callsOf("delete_whisper_model")).toHaveLength(0);
    await click(button("Delete Large v3 Turbo"));
    await click(button("Delete", dialog()!));
    await flush();
    expect(env.core.callsOf("delete_whisper_model").at(-1)?.params).toEqual({ modelId: "large-v3-turbo" });
    expect(buttons("Download Large v3 Turbo")).toHaveLength(1);
  });

  it("clears downloads after the dialog, with its status line", async () => {
    env = await renderScreen("/models");
    await click(button("Clear all downloads"));
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain("Clear all Whisper downloads?");
    await click(button("Clear"));
    await flush();
    expect(env.core.callsOf("clear_whisper_downloads")).toHaveLength(1);
    expect(document.querySelector("[data-models-status]")?.textContent).toBe("Downloads cleared.");
  });

  it("says so when the desktop could not show the folder, until a reveal works", async () => {
    env = await renderScreen("/models");
    const status = () => document.querySelector("[data-models-status]")?.textContent ?? null;
    const why = 'Could not open the folder "WhisperModels": no app is set up to open it.';
    env.core.fail("reveal_whisper_models_dir", why);
    await click(button("Reveal"));
    await flush();
    expect(status()).toBe(why);
    env.core.restore("reveal_whisper_models_dir");
    await click(button("Reveal"));
    await flush();
    expect(status()).toBeNull();
    expect(env.core.callsOf("reveal_whisper_models_dir")).toHaveLength(2);
  });

  it("offers Retry when the payload cannot be had", async () => {
    env = await renderScreen("/models", {}, (e) => e.core.fail("get_models_page_state", "nope"));
    expect(description("Model status unavailable")).toBe("Could not load model state from the core.");
    env.core.restore("get_models_page_state");
    await click(button("Retry"));
    await flush();
    expect(cardIds().length).toBe(5);
  });
});
