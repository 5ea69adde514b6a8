// One thin wrapper per request method the UI sends, with its fixed params and time-out. Screens
// call these rather than naming methods themselves; results are typed as far as the UI reads them.
import { coreRequest, DEFAULT_TIMEOUT_MS } from "./bridge";
import type {
  AgentCapabilities,
  AgentLoginStatus,
  AgentReport,
  AgentRunResult,
  AudioInputDevice,
  CatalogModel,
  CoreConfig,
  DiagnosticsConfig,
  DiagnosticsSnapshot,
  DictionaryEntry,
  DraftApplied,
  DraftChangeParams,
  DraftClearParams,
  DraftReplaceParams,
  HistoryPayload,
  HotkeyAction,
  HudSize,
  InstallStatus,
  KeptDraft,
  ModelsPageState,
  OnboardingStatus,
  PermissionKind,
  PermissionRequestResult,
  SttProvider,
} from "./types";

/** Waits for as long as the core takes (installs, permission prompts). */
export const NO_TIMEOUT = 0;
export const PING_TIMEOUT_MS = 1500;
export const AGENT_STATUS_TIMEOUT_MS = 15000;
export const AGENT_LOGIN_TIMEOUT_MS = 120000;
/** The core gives the desktop's opener 5 s to fail before it counts a folder or file as shown. */
export const OPEN_FOLDER_TIMEOUT_MS = 15000;

export type LanguageCode = "auto" | "en" | "ko" | "ja" | "zh" | "fr" | "de" | "es";
export type HudPreviewMode = "listening" | "processing" | "demo" | "error";

/** Each method with its params and time-out (ms; 0: none), as the UI sends it. */
export const REQUEST_TIMEOUTS: Readonly<Record<string, number>> = {
  ping: PING_TIMEOUT_MS,
  install_whisper: NO_TIMEOUT,
  install_parakeet: NO_TIMEOUT,
  install_qwen: NO_TIMEOUT,
  request_permission: NO_TIMEOUT,
  // The core bounds a run itself; a page that gave up first would report a failure for a plan
  // that may still arrive and act.
  run_agent_intent: NO_TIMEOUT,
  confirm_agent_plan: NO_TIMEOUT,
  get_agent_status: AGENT_STATUS_TIMEOUT_MS,
  start_agent_login: AGENT_LOGIN_TIMEOUT_MS,
  logout_agent: AGENT_STATUS_TIMEOUT_MS,
  reveal_whisper_models_dir: OPEN_FOLDER_TIMEOUT_MS,
  reveal_parakeet_models_dir: OPEN_FOLDER_TIMEOUT_MS,
  reveal_qwen_runtime_dir: OPEN_FOLDER_TIMEOUT_MS,
  open_logs: OPEN_FOLDER_TIMEOUT_MS,
};

function send<T>(method: string, params: Record<string, unknown> = {}): Promise<T> {
  return coreRequest<T>(method, params, { timeoutMs: REQUEST_TIMEOUTS[method] ?? DEFAULT_TIMEOUT_MS });
}

const enabled = (method: string) => (value: boolean) => send<CoreConfig>(method, { enabled: value });
const noParams = <T = unknown>(method: string) => () => send<T>(method);

export const core = {
  ping: noParams<unknown>("ping"),
  getConfig: noParams<CoreConfig>("get_config"),
  getOnboardingStatus: noParams<OnboardingStatus>("get_onboarding_status"),
  getAudioInputDevices: noParams<AudioInputDevice[]>("get_audio_input_devices"),
  getWhisperModels: noParams<CatalogModel[]>("get_whisper_models"),
  getParakeetModels: noParams<CatalogModel[]>("get_parakeet_models"),
  getQwenModels: noParams<CatalogModel[]>("get_qwen_models"),
  getModelsPageState: noParams<ModelsPageState>("get_models_page_state"),
  getInstallStatus: (provider: SttProvider) => send<InstallStatus>(`get_${provider}_install_status`),

  setActiveSttModel: (modelId: string) => send<CoreConfig>("set_active_stt_model", { modelId }),
  setWhisperModelPath: (path: string) => send<CoreConfig>("set_whisper_model_path", { path }),
  setParakeetModelPath: (path: string) => send<CoreConfig>("set_parakeet_model_path", { path }),
  clearWhisperModelFile: noParams<CoreConfig>("clear_whisper_model_file"),
  clearParakeetModelFile: noParams<CoreConfig>("clear_parakeet_model_file"),
  setWhisperBinaryPath: (path: string) => send<CoreConfig>("set_whisper_binary_path", { path }),
  setParakeetBinaryPath: (path: string) => send<CoreConfig>("set_parakeet_binary_path", { path }),
  clearWhisperBinaryFile: noParams<CoreConfig>("clear_whisper_binary_file"),
  clearParakeetBinaryFile: noParams<CoreConfig>("clear_parakeet_binary_file"),
  setWhisperLanguage: (languageCode: LanguageCode) => send("set_whisper_language", { languageCode }),
  setParakeetLanguage: (languageCode: LanguageCode) => send("set_parakeet_language", { languageCode }),
  setQwenLanguage: (languageCode: LanguageCode) => send("set_qwen_language", { languageCode }),
  setQwenAlwaysArmedCapture: enabled("set_qwen_always_armed_capture"),
  setPreferredAudioInput: (deviceId: string | null) => send<CoreConfig>("set_preferred_audio_input", { deviceId }),

  install: (provider: SttProvider, modelId: string) => send(`install_${provider}`, { modelId }),
  revealWhisperModelsDir: noParams("reveal_whisper_models_dir"),
  revealParakeetModelsDir: noParams("reveal_parakeet_models_dir"),
  revealQwenRuntimeDir: noParams("reveal_qwen_runtime_dir"),
  deleteModel: (provider: SttProvider, modelId: string) => send(`delete_${provider}_model`, { modelId }),
  clearDownloads: (provider: SttProvider) => send(`clear_${provider}_downloads`),
  unloadQwenRuntime: noParams("unload_qwen_runtime"),
  openWhisperInstaller: noParams("open_whisper_installer"),

  getAgentStatus: noParams<AgentLoginStatus>("get_agent_status"),
  startAgentLogin: noParams<AgentLoginStatus>("start_agent_login"),
  logoutAgent: noParams<AgentLoginStatus>("logout_agent"),
  getAgentCapabilities: noParams<AgentCapabilities>("get_agent_capabilities"),
  runAgentIntent: (transcript: string) => send<AgentRunResult>("run_agent_intent", { transcript, context: {} }),
  confirmAgentPlan: (runId: string) => send<{ runId?: string; report: AgentReport }>("confirm_agent_plan", { runId }),
  cancelAgentRun: (runId: string) => send("cancel_agent_run", { runId }),
  setAgentEnabled: enabled("set_agent_enabled"),
  setAgentConfirmRisky: enabled("set_agent_confirm_risky"),
  setAgentExtendedActionsEnabled: enabled("set_agent_extended_actions_enabled"),

  getDiagnosticsSnapshot: noParams<DiagnosticsSnapshot>("get_diagnostics_snapshot"),
  getDiagnosticsConfig: noParams<DiagnosticsConfig>("get_diagnostics_config"),
  setCaptureToDiagnostics: (value: boolean) => send<DiagnosticsConfig>("set_capture_to_diagnostics", { enabled: value }),
  setSaveRecordings: (value: boolean) => send<DiagnosticsConfig>("set_save_recordings", { enabled: value }),
  toggleMicMonitor: noParams<DiagnosticsConfig>("toggle_mic_monitor"),
  startHudPreview: (mode: HudPreviewMode) => send("start_hud_preview", { mode }),
  stopHudPreview: noParams("stop_hud_preview"),
  testInjection: noParams("test_injection"),
  runCoreCheck: noParams("run_core_check"),
  copyDiagnostics: noParams("copy_diagnostics"),
  resetDiagnostics: noParams("reset_diagnostics"),
  openLogs: noParams("open_logs"),
  startDictation: noParams("start_dictation"),
  stopDictation: noParams("stop_dictation"),
  requestPermission: (kind: PermissionKind) => send<PermissionRequestResult>("request_permission", { kind }),
  openPermissionSettings: (kind: PermissionKind) => send("open_permission_settings", { kind }),

  getTranscriptionHistory: noParams<HistoryPayload>("get_transcription_history"),
  clearTranscriptionHistory: noParams("clear_transcription_history"),
  deleteTranscriptionHistoryItem: (id: string) => send("delete_transcription_history_item", { id }),
  setHistoryEnabled: enabled("set_history_enabled"),
  setHistoryRetentionDays: (days: number | null) => send<CoreConfig>("set_history_retention_days", { days }),
  copyText: (text: string) => send("copy_text", { text }),

  startHotkeyCapture: (action: HotkeyAction) => send<unknown>("start_hotkey_capture", { action }),
  cancelHotkeyCapture: noParams("cancel_hotkey_capture"),
  commitHotkeyCapture: (action: HotkeyAction) => send<CoreConfig>("commit_hotkey_capture", { action }),
  setHotkeyEnabled: (action: HotkeyAction, value: boolean) =>
    send<CoreConfig>("set_hotkey_enabled", { action, enabled: value }),
  setDefaultHotkeyBinding: (action: HotkeyAction) => send<CoreConfig>("set_default_hotkey_binding", { action }),

  setDictionaryEnabled: enabled("set_dictionary_enabled"),
  setDictionaryPreset: (preset: "developer" | "off") => send<CoreConfig>("set_dictionary_preset", { preset }),
  setDictionaryUserEntries: (entries: DictionaryEntry[]) =>
    send<CoreConfig>("set_dictionary_user_entries", { entries }),
  getDictionaryDraft: noParams<KeptDraft>("get_dictionary_draft"),
  setDictionaryDraft: (params: DraftReplaceParams) => send<DraftApplied>("set_dictionary_draft", { ...params }),
  changeDictionaryDraft: (params: DraftChangeParams) => send<DraftApplied>("change_dictionary_draft", { ...params }),
  clearDictionaryDraft: (params: DraftClearParams) => send<DraftApplied>("clear_dictionary_draft", { ...params }),

  setCleanupEnabled: enabled("set_cleanup_enabled"),
  setCleanupCodexEnabled: enabled("set_cleanup_codex_enabled"),
  setCleanupFixGrammar: enabled("set_cleanup_fix_grammar"),
  setCleanupRemoveFillers: enabled("set_cleanup_remove_fillers"),
  setCleanupSmartPunctuation: enabled("set_cleanup_smart_punctuation"),
  setCleanupProfessionalTone: enabled("set_cleanup_professional_tone"),
  setLaunchAtLogin: enabled("set_launch_at_login"),
  setHudSize: (size: HudSize) => send<CoreConfig>("set_hud_size", { size }),
  setKeepTranscriptInClipboard: enabled("set_keep_transcript_in_clipboard"),
  setClipboardFallbackWhenNoInputFocused: enabled("set_clipboard_fallback_when_no_input_focused"),
  restartApp: noParams("restart_app"),
} as const;
