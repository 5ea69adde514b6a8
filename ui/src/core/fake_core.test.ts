import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeCore, type FakeEnvironment } from "../test/fake_env";
import { coreRequest, subscribeCoreEvents } from "./bridge";
import { core as requests } from "./requests";
import { FakeCore } from "./fake_core";

let env: FakeEnvironment | null = null;
afterEach(() => {
  env?.cleanup();
  env = null;
  vi.useRealTimers();
});

/** Every request the UI sends, through its wrapper, with plausible arguments. */
const EVERY_REQUEST: Array<[string, () => Promise<unknown>]> = [
  ["ping", () => requests.ping()],
  ["get_config", () => requests.getConfig()],
  ["get_onboarding_status", () => requests.getOnboardingStatus()],
  ["get_audio_input_devices", () => requests.getAudioInputDevices()],
  ["get_whisper_models", () => requests.getWhisperModels()],
  ["get_parakeet_models", () => requests.getParakeetModels()],
  ["get_qwen_models", () => requests.getQwenModels()],
  ["get_models_page_state", () => requests.getModelsPageState()],
  ["get_whisper_install_status", () => requests.getInstallStatus("whisper")],
  ["get_parakeet_install_status", () => requests.getInstallStatus("parakeet")],
  ["get_qwen_install_status", () => requests.getInstallStatus("qwen")],
  ["set_active_stt_model", () => requests.setActiveSttModel("small.en")],
  ["set_whisper_model_path", () => requests.setWhisperModelPath("/m/ggml.bin")],
  ["set_parakeet_model_path", () => requests.setParakeetModelPath("/m/parakeet")],
  ["clear_whisper_model_file", () => requests.clearWhisperModelFile()],
  ["clear_parakeet_model_file", () => requests.clearParakeetModelFile()],
  ["set_whisper_binary_path", () => requests.setWhisperBinaryPath("/bin/whisper-cli")],
  ["set_parakeet_binary_path", () => requests.setParakeetBinaryPath("/bin/sherpa")],
  ["clear_whisper_binary_file", () => requests.clearWhisperBinaryFile()],
  ["clear_parakeet_binary_file", () => requests.clearParakeetBinaryFile()],
  ["set_whisper_language", () => requests.setWhisperLanguage("ko")],
  ["set_parakeet_language", () => requests.setParakeetLanguage("en")],
  ["set_qwen_language", () => requests.setQwenLanguage("auto")],
  ["set_qwen_always_armed_capture", () => requests.setQwenAlwaysArmedCapture(true)],
  ["set_preferred_audio_input", () => requests.setPreferredAudioInput(null)],
  ["reveal_whisper_models_dir", () => requests.revealWhisperModelsDir()],
  ["reveal_parakeet_models_dir", () => requests.revealParakeetModelsDir()],
  ["reveal_qwen_runtime_dir", () => requests.revealQwenRuntimeDir()],
  ["delete_whisper_model", () => requests.deleteModel("whisper", "base.en")],
  ["delete_parakeet_model", () => requests.deleteModel("parakeet", "parakeet-tdt-0.6b-v3-int8")],
  ["delete_qwen_model", () => requests.deleteModel("qwen", "mlx-community/Qwen3-ASR-1.7B-8bit")],
  ["clear_whisper_downloads", () => requests.clearDownloads("whisper")],
  ["clear_parakeet_downloads", () => requests.clearDownloads("parakeet")],
  ["clear_qwen_downloads", () => requests.clearDownloads("qwen")],
  ["unload_qwen_runtime", () => requests.unloadQwenRuntime()],
  ["open_whisper_installer", () => requests.openWhisperInstaller()],
  ["get_agent_status", () => requests.getAgentStatus()],
  ["start_agent_login", () => requests.startAgentLogin()],
  ["logout_agent", () => requests.logoutAgent()],
  ["get_agent_capabilities", () => requests.getAgentCapabilities()],
  ["set_agent_enabled", () => requests.setAgentEnabled(true)],
  ["run_agent_intent", () => requests.runAgentIntent("open Notes")],
  ["confirm_agent_plan", () => requests.confirmAgentPlan("run-1")],
  ["cancel_agent_run", () => requests.cancelAgentRun("run-1")],
  ["set_agent_confirm_risky", () => requests.setAgentConfirmRisky(false)],
  ["set_agent_extended_actions_enabled", () => requests.setAgentExtendedActionsEnabled(false)],
  ["get_diagnostics_snapshot", () => requests.getDiagnosticsSnapshot()],
  ["get_diagnostics_config", () => requests.getDiagnosticsConfig()],
  ["set_capture_to_diagnostics", () => requests.setCaptureToDiagnostics(true)],
  ["set_save_recordings", () => requests.setSaveRecordings(true)],
  ["toggle_mic_monitor", () => requests.toggleMicMonitor()],
  ["start_hud_preview", () => requests.startHudPreview("processing")],
  ["stop_hud_preview", () => requests.stopHudPreview()],
  ["test_injection", () => requests.testInjection()],
  ["run_core_check", () => requests.runCoreCheck()],
  ["copy_diagnostics", () => requests.copyDiagnostics()],
  ["reset_diagnostics", () => requests.resetDiagnostics()],
  ["open_logs", () => requests.openLogs()],
  ["start_dictation", () => requests.startDictation()],
  ["stop_dictation", () => requests.stopDictation()],
  ["request_permission", () => requests.requestPermission("microphone")],
  ["open_permission_settings", () => requests.openPermissionSettings("accessibility")],
  ["get_transcription_history", () => requests.getTranscriptionHistory()],
  ["clear_transcription_history", () => requests.clearTranscriptionHistory()],
  ["delete_transcription_history_item", () => requests.deleteTranscriptionHistoryItem("x")],
  ["set_history_enabled", () => requests.setHistoryEnabled(false)],
  ["set_history_retention_days", () => requests.setHistoryRetentionDays(30)],
  ["copy_text", () => requests.copyText("hello")],
  ["start_hotkey_capture", () => requests.startHotkeyCapture("hold")],
  ["cancel_hotkey_capture", () => requests.cancelHotkeyCapture()],
  [
    "commit_hotkey_capture",
    () => {
      env!.core.capturedBinding = { key: "KeyK", modifiers: { ctrl: true, shift: false, alt: false, meta: false, fn_key: false } };
      return requests.commitHotkeyCapture("toggle");
    },
  ],
  ["set_hotkey_enabled", () => requests.setHotkeyEnabled("hold", false)],
  ["set_default_hotkey_binding", () => requests.setDefaultHotkeyBinding("hold")],
  ["set_dictionary_enabled", () => requests.setDictionaryEnabled(false)],
  ["set_dictionary_preset", () => requests.setDictionaryPreset("off")],
  ["set_dictionary_user_entries", () => requests.setDictionaryUserEntries([{ from: "varsel", to: "Vercel" }])],
  ["get_dictionary_draft", () => requests.getDictionaryDraft()],
  [
    "change_dictionary_draft",
    () => requests.changeDictionaryDraft({ changes: [{ id: "a", from: "varsel ", to: "" }], base: [], source: "t" }),
  ],
  [
    "set_dictionary_draft",
    () => requests.setDictionaryDraft({ entries: [], base: [], revision: null, savedChanged: false, source: "t" }),
  ],
  ["clear_dictionary_draft", () => requests.clearDictionaryDraft({ revision: null, reason: "reverted", source: "t" })],
  ["set_cleanup_enabled", () => requests.setCleanupEnabled(false)],
  ["set_cleanup_codex_enabled", () => requests.setCleanupCodexEnabled(true)],
  ["set_cleanup_fix_grammar", () => requests.setCleanupFixGrammar(false)],
  ["set_cleanup_remove_fillers", () => requests.setCleanupRemoveFillers(false)],
  ["set_cleanup_smart_punctuation", () => requests.setCleanupSmartPunctuation(false)],
  ["set_cleanup_professional_tone", () => requests.setCleanupProfessionalTone(true)],
  ["set_launch_at_login", () => requests.setLaunchAtLogin(true)],
  ["set_hud_size", () => requests.setHudSize("large")],
  ["set_keep_transcript_in_clipboard", () => requests.setKeepTranscriptInClipboard(true)],
  ["set_clipboard_fallback_when_no_input_focused", () => requests.setClipboardFallbackWhenNoInputFocused(false)],
  ["restart_app", () => requests.restartApp()],
];

describe("FakeCore", () => {
  it.each(EVERY_REQUEST)("answers %s through the page's bridge", async (method, send) => {
    env = installFakeCore({ config: { agentEnabled: true } }, "main");
    await expect(send()).resolves.not.toBeUndefined();
    expect(env.core.calls.map((c) => c.method)).toEqual([method]);
  });

  it("answers the installs after their progress events, without a time-out", async () => {
    vi.useFakeTimers();
    env = installFakeCore({ installStepMs: 1000 });
    const events: unknown[] = [];
    await subscribeCoreEvents((payload) => events.push(payload));
    let done = false;
    const install = requests.install("whisper", "base.en").then(() => (done = true));
    await vi.advanceTimersByTimeAsync(5000);
    expect(done).toBe(false); // longer than the default 4000 ms, and still waiting
    await vi.advanceTimersByTimeAsync(2000);
    await install;
    expect(events).toContainEqual({ type: "whisper_progress", modelId: "base.en", stage: "model", progress: 1, message: "model 100%" });
    expect(env.core.installed.has("base.en")).toBe(true);
  });

  it("rejects an unknown method and a missing parameter with the core's texts", async () => {
    env = installFakeCore();
    await expect(coreRequest("no_such_method")).rejects.toMatchObject({ message: "Unknown method: no_such_method" });
    await expect(coreRequest("set_active_stt_model", {})).rejects.toMatchObject({ message: "Missing modelId" });
    await expect(coreRequest("set_hud_size", { size: "huge" })).rejects.toMatchObject({ message: "Missing size" });
  });

  it("stores what the setters change and returns the configuration", async () => {
    env = installFakeCore();
    const config = await requests.setHudSize("small");
    expect(config.hudSize).toBe("small");
    expect((await requests.getConfig()).hudSize).toBe("small");
    expect((await requests.setActiveSttModel("parakeet-tdt-0.6b-v3-int8")).sttProvider).toBe("parakeet");
  });

  it("can be told to fail, to hang and to answer otherwise", async () => {
    vi.useFakeTimers();
    env = installFakeCore();
    env.core.fail("ping", "Core is still starting");
    await expect(requests.ping()).rejects.toMatchObject({ message: "Core is still starting" });
    env.core.hang("ping");
    const hung = requests.ping().catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(1500);
    await expect(hung).resolves.toBe("Core request timed out after 1500ms (ping)");
    env.core.handle("ping", () => "pong");
    await expect(requests.ping()).resolves.toBe("pong");
    env.core.restore("ping");
    await expect(requests.ping()).resolves.toBe(true);
  });

  it("runs a dictation: state events, levels while listening, a final and a history entry", async () => {
    vi.useFakeTimers();
    const fake = new FakeCore({ processingMs: 500 });
    const events: Array<Record<string, unknown>> = [];
    fake.subscribe((payload) => events.push(payload));
    await fake.request("start_dictation");
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.state).toBe("listening");
    expect(events.filter((e) => e.type === "mic_level").length).toBe(5);
    expect(fake.snapshot().micLevel).toBeGreaterThan(0);
    await fake.request("stop_dictation");
    expect(fake.state).toBe("processing");
    expect(fake.snapshot().micLevel).toBe(0);
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.state).toBe("idle");
    expect(events.map((e) => e.type).filter((t) => t !== "mic_level")).toEqual(["state", "state", "final", "state"]);
    expect(fake.history).toHaveLength(1);
    fake.dispose();
  });

  it("speaks the native HUD bridge, which sends no events", async () => {
    const fake = new FakeCore();
    const bridge = fake.nativeHudBridge();
    await expect(bridge.request("ping")).resolves.toBe(true);
    const handler = vi.fn();
    const unsubscribe = await bridge.subscribe("orvix-core-event", handler);
    fake.emit("state", { state: "listening" });
    expect(handler).not.toHaveBeenCalled();
    expect(typeof unsubscribe).toBe("function");
  });
});
