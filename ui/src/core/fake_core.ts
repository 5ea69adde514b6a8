// A stand-in core in the page: it answers every request method the UI sends, keeps a small
// in-memory state (configuration, permissions, history, dictation) and raises the core event, so
// that screens and the HUD can be tested, and the UI run in a browser, without the app.
//
// It talks the page APIs the hosts inject: `shell()` gives an object shaped like the desktop
// shell's `window.__ORVIX_SHELL__`, `nativeHudBridge()` one like the native HUD panel's bridge.
// Keep this file free of runtime imports from the app: the development host installs it before
// any of the app's modules look for a shell.
import type {
  AppState,
  CatalogModel,
  CoreConfig,
  DiagnosticsSnapshot,
  DictionaryEntry,
  HistoryItem,
  HotkeyBinding,
  HudSize,
  InstallJob,
  InstallStatus,
  KeptDraft,
  PermissionKind,
} from "./types";
import { FakeDraft } from "./fake_draft";
import type { NativeHudBridge, ShellCurrentWindow, ShellIpc, WindowPosition, WindowSize } from "./runtime";

export type FakeHandler = (params: Record<string, unknown>) => unknown;
export type FakeEventPayload = { type: string } & Record<string, unknown>;

export interface FakeCoreOptions {
  config?: Partial<CoreConfig>;
  permissions?: Partial<Record<PermissionKind, boolean>>;
  onboardingCompleted?: boolean;
  /** How long a stopped dictation stays in "processing" (ms). */
  processingMs?: number;
  /** The meter's interval while listening (ms). */
  meterIntervalMs?: number;
  /** Pause between the progress events of an install (ms). */
  installStepMs?: number;
  history?: HistoryItem[];
  /** The Dictionary screen's unsaved rows, as an earlier run kept them (rows alone: a draft without ids or base). */
  dictionaryDraft?: DictionaryEntry[] | KeptDraft | null;
}

export interface FakeCall {
  method: string;
  params: Record<string, unknown>;
}

const DEFAULT_BINDINGS: Record<"hold" | "toggle", HotkeyBinding> = {
  hold: { key: "Function", modifiers: { ctrl: false, shift: false, alt: false, meta: false, fn_key: false } },
  toggle: { key: "Space", modifiers: { ctrl: false, shift: false, alt: false, meta: false, fn_key: true } },
};

const WHISPER_MODELS: CatalogModel[] = [
  { id: "large-v3-turbo", displayName: "Large v3 Turbo", notes: "Best accuracy for most voices" },
  { id: "small.en", displayName: "Small (English)", notes: null },
  { id: "base.en", displayName: "Base (English)", notes: "Lightest" },
];
const PARAKEET_MODELS: CatalogModel[] = [
  { id: "parakeet-tdt-0.6b-v3-int8", displayName: "Parakeet TDT 0.6B v3 (INT8)", notes: "Fast multilingual" },
];
const QWEN_MODELS: CatalogModel[] = [
  { id: "mlx-community/Qwen3-ASR-1.7B-8bit", displayName: "Qwen3-ASR 1.7B (8-bit)", notes: null },
];

const SAMPLE_TRANSCRIPT = "Schedule the design review for Thursday at ten and send the notes to the team.";

export function defaultFakeConfig(): CoreConfig {
  return {
    activeSttModelId: "large-v3-turbo",
    whisperModelId: "large-v3-turbo",
    parakeetModelId: "parakeet-tdt-0.6b-v3-int8",
    qwenModelId: "mlx-community/Qwen3-ASR-1.7B-8bit",
    whisperModelPath: null,
    whisperBinaryPath: null,
    parakeetModelPath: null,
    parakeetBinaryPath: null,
    qwenBinaryPath: null,
    preferredAudioInputId: null,
    preferredAudioInputName: null,
    keepTranscriptInClipboard: false,
    clipboardFallbackWhenNoInputFocused: true,
    hudSize: "medium",
    launchAtLogin: false,
    pendingUpdateVersion: null,
    cleanupEnabled: true,
    cleanupFixGrammar: true,
    cleanupRemoveFillers: true,
    cleanupSmartPunctuation: true,
    cleanupProfessionalTone: false,
    cleanupCodexEnabled: false,
    qwenAlwaysArmedCapture: false,
    hotkeys: {
      hold: { enabled: true, binding: DEFAULT_BINDINGS.hold },
      toggle: { enabled: true, binding: DEFAULT_BINDINGS.toggle },
    },
    fnHoldToTalkEnabled: true,
    fnSpaceToggleEnabled: true,
    historyEnabled: true,
    historyRetentionDays: null,
    dictionaryEnabled: true,
    dictionaryPreset: "developer",
    dictionaryUserEntries: [],
    dictionaryDeveloperEntries: [
      { from: "git hub", to: "GitHub" },
      { from: "type script", to: "TypeScript" },
    ],
    devToolsEnabled: true,
    agentEnabled: false,
    agentConfirmRisky: true,
    agentExtendedActionsEnabled: true,
    liveTranscriptionEnabled: false,
    sttProvider: "whisper",
  };
}

function providerOf(modelId: string): "whisper" | "parakeet" | "qwen" {
  const id = modelId.toLowerCase();
  if (id.startsWith("mlx-community/qwen3-asr") || id.startsWith("qwen3-asr")) return "qwen";
  if (id.startsWith("parakeet") || id.startsWith("sense-voice")) return "parakeet";
  return "whisper";
}

function missing(key: string): Error {
  return new Error(`Missing ${key}`);
}

function textParam(params: Record<string, unknown>, key: string): string {
  const value = params[key];
  if (typeof value !== "string" || !value.trim()) throw missing(key);
  return value.trim();
}

function boolParam(params: Record<string, unknown>, key = "enabled"): boolean {
  const value = params[key];
  if (typeof value !== "boolean") throw missing(key);
  return value;
}

/** A voice-like level at time t (s): syllables of about 180 ms with short pauses between words. */
function voiceLevel(t: number): number {
  const word = Math.sin(t * 2.1) * 0.5 + 0.5;
  const syllable = Math.max(0, Math.sin(t * 17.5));
  const jitter = 0.5 + 0.5 * Math.sin(t * 53.1) * Math.sin(t * 7.3);
  return Math.min(1, 0.012 + word * syllable * (0.18 + 0.22 * jitter));
}

export class FakeCore {
  config: CoreConfig;
  permissions: Record<PermissionKind, boolean>;
  onboardingCompleted: boolean;
  state: AppState = "idle";
  hudSize: HudSize;
  armingActive = false;
  warmupActive = false;
  warmupMessage = "";
  lastError = "";
  lastErrorCode: string | null = null;
  lastPartial = "";
  lastFinal = "";
  micLevel = 0;
  micPeak = 0;
  history: HistoryItem[];
  installed = new Set<string>(["large-v3-turbo"]);
  /** The Dictionary screen's unsaved rows as the core keeps them. */
  readonly dictionaryDraft: FakeDraft;
  readonly calls: FakeCall[] = [];

  private readonly options: Required<Pick<FakeCoreOptions, "processingMs" | "meterIntervalMs" | "installStepMs">>;
  private readonly overrides = new Map<string, FakeHandler>();
  private readonly listeners = new Set<(payload: FakeEventPayload) => void>();
  private readonly handlers: Record<string, FakeHandler>;
  private meter: ReturnType<typeof setInterval> | null = null;
  private processing: ReturnType<typeof setTimeout> | null = null;
  private listeningSince = 0;
  /** What the next hotkey capture keeps: set by captureKeys. */
  capturedBinding: HotkeyBinding | null = null;
  /** The action a capture runs for, between its start and its commit or cancel. */
  captureAction: "hold" | "toggle" | null = null;
  /** While set, every install fails with this text. */
  installFailure: string | null = null;

  constructor(options: FakeCoreOptions = {}) {
    this.config = { ...defaultFakeConfig(), ...options.config };
    this.hudSize = this.config.hudSize;
    this.permissions = { microphone: true, accessibility: true, inputMonitoring: true, ...options.permissions };
    this.onboardingCompleted = options.onboardingCompleted ?? true;
    this.history = options.history ?? [];
    this.dictionaryDraft = new FakeDraft((fields) => this.emit("dictionary_draft", fields), options.dictionaryDraft ?? null);
    this.options = {
      processingMs: options.processingMs ?? 1200,
      meterIntervalMs: options.meterIntervalMs ?? 80,
      installStepMs: options.installStepMs ?? 350,
    };
    this.handlers = this.builtInHandlers();
  }

  // ---- the request side --------------------------------------------------------------------

  /** Answers one request as the core would: its result, or a rejection with the core's text. */
  request(method: string, params: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ method, params });
    const handler = this.overrides.get(method) ?? this.handlers[method];
    if (!handler) return Promise.reject(new Error(`Unknown method: ${method}`));
    try {
      return Promise.resolve(handler(params ?? {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  /** Replaces the answer of one method (the function may throw or return a promise). */
  handle(method: string, handler: FakeHandler): this {
    this.overrides.set(method, handler);
    return this;
  }

  /** Makes one method fail with the core's text. */
  fail(method: string, message: string): this {
    return this.handle(method, () => {
      throw new Error(message);
    });
  }

  /** Makes one method never answer (the UI's time-out then decides). */
  hang(method: string): this {
    return this.handle(method, () => new Promise(() => undefined));
  }

  /** Back to the built-in answer. */
  restore(method: string): this {
    this.overrides.delete(method);
    return this;
  }

  callsOf(method: string): FakeCall[] {
    return this.calls.filter((call) => call.method === method);
  }

  // ---- the event side ----------------------------------------------------------------------

  subscribe(handler: (payload: FakeEventPayload) => void): () => void {
    this.listeners.add(handler);
    return () => {
      this.listeners.delete(handler);
    };
  }

  emit(type: string, fields: Record<string, unknown> = {}): void {
    const payload = { ...fields, type } as FakeEventPayload;
    for (const listener of Array.from(this.listeners)) {
      try {
        listener(payload);
      } catch {
        // A failing listener does not stop the others.
      }
    }
  }

  listenerCount(): number {
    return this.listeners.size;
  }

  // ---- the page APIs -----------------------------------------------------------------------

  /** An object shaped like the desktop shell's page API, for the window `label`. */
  shell(label = "main", window: Partial<FakeWindowState> = {}): ShellIpc & { currentWindow: ShellCurrentWindow } {
    const state: FakeWindowState = {
      scaleFactor: 1,
      position: { x: 100, y: 100 },
      size: label === "hud" ? { width: 186, height: 60 } : { width: 900, height: 760 },
      cursor: "default",
      dragging: 0,
      ...window,
    };
    const currentWindow: ShellCurrentWindow & { state: FakeWindowState } = {
      label,
      state,
      show: async () => null,
      hide: async () => null,
      setFocus: async () => null,
      isVisible: async () => true,
      startDragging: async () => {
        state.dragging += 1;
        return null;
      },
      scaleFactor: async () => state.scaleFactor,
      outerPosition: async () => ({ x: state.position.x * state.scaleFactor, y: state.position.y * state.scaleFactor }),
      outerSize: async () => ({ width: state.size.width * state.scaleFactor, height: state.size.height * state.scaleFactor }),
      setSize: async (size: WindowSize) => {
        state.size = { width: size.width, height: size.height };
        return null;
      },
      setPosition: async (position: WindowPosition) => {
        state.position = { x: position.x, y: position.y };
        return null;
      },
      setCursorIcon: async (icon: string) => {
        state.cursor = icon;
        return null;
      },
    };
    return {
      invoke: async (command, args = {}) => {
        if (command !== "core_request") throw `command ${command} not found`;
        const method = typeof args.method === "string" ? args.method : "";
        const params = (args.params && typeof args.params === "object" ? args.params : {}) as Record<string, unknown>;
        return this.request(method, params);
      },
      listen: async (event, handler) => {
        if (event !== "orvix-core-event") return () => undefined;
        return this.subscribe((payload) => handler({ event, payload }));
      },
      currentWindow,
    };
  }

  /** An object shaped like the native HUD panel's page bridge (which sends no events). */
  nativeHudBridge(): NativeHudBridge {
    return {
      request: (method, params = {}) => this.request(method, params),
      subscribe: () => () => undefined,
    };
  }

  // ---- scripted state ----------------------------------------------------------------------

  setState(state: AppState): void {
    if (this.state === state) return;
    this.state = state;
    if (state !== "idle") this.armingActive = false;
    this.emit("state", { state });
  }

  snapshot(): DiagnosticsSnapshot {
    return {
      timestamp: new Date().toISOString(),
      appVersion: "1.2.31",
      build: "dev",
      osVersion: "Fake OS 1.0",
      state: this.state,
      hud: {
        size: this.hudSize,
        armingActive: this.armingActive,
        warmupActive: this.warmupActive,
        warmupMessage: this.warmupMessage,
        lastErrorCode: this.lastErrorCode,
        errorActive: this.lastError !== "",
      },
      permissions: { ...this.permissions },
      audioInput: { activeDeviceName: "Built-in Microphone", risk: "normal", usedFallback: false },
      hotkey: { active: true, healthy: true, listenerStarted: true, mode: "fn" },
      engine: { name: "Whisper (Local)", model: this.config.activeSttModelId, summary: "Available: Yes" },
      cleanup: "Enabled",
      lastPartial: this.lastPartial,
      lastFinal: this.lastFinal,
      lastInsert: this.lastFinal,
      micLevel: this.micLevel,
      micPeak: this.micPeak,
      lastError: this.lastError,
      logPath: "/tmp/orvix.log",
    };
  }

  startDictation(): void {
    if (this.state !== "idle") return;
    this.lastError = "";
    this.lastErrorCode = null;
    this.lastPartial = "";
    this.setState("listening");
    this.listeningSince = Date.now();
    this.micPeak = 0;
    this.stopMeter();
    this.meter = setInterval(() => {
      const t = (Date.now() - this.listeningSince) / 1000;
      this.micLevel = voiceLevel(t);
      this.micPeak = Math.max(this.micPeak * 0.9, this.micLevel);
      if (this.config.liveTranscriptionEnabled) {
        const words = SAMPLE_TRANSCRIPT.split(" ");
        this.lastPartial = words.slice(0, Math.min(words.length, Math.floor(t * 2.5))).join(" ");
        this.emit("partial", { text: this.lastPartial });
      }
      this.emit("mic_level", { level: this.micLevel });
    }, this.options.meterIntervalMs);
  }

  stopDictation(): void {
    if (this.state !== "listening") return;
    this.stopMeter();
    this.setState("processing");
    this.processing = setTimeout(() => this.finishDictation(SAMPLE_TRANSCRIPT), this.options.processingMs);
  }

  /** The user presses a combination while a capture runs: the core reports it captured. */
  captureKeys(binding: HotkeyBinding): void {
    const action = this.captureAction;
    if (!action) return;
    this.capturedBinding = binding;
    this.emit("hotkey_capture", { action, status: "captured", binding });
  }

  /** Ends a dictation with an error, as a failed start or transcription would. */
  failDictation(message: string, code: string | null = null): void {
    this.stopMeter();
    if (this.processing) clearTimeout(this.processing);
    this.processing = null;
    this.lastError = message;
    this.lastErrorCode = code;
    this.setState("idle");
    this.emit("error", { message });
  }

  /** Stops the timers (tests call it at the end). */
  dispose(): void {
    this.stopMeter();
    if (this.processing) clearTimeout(this.processing);
    this.processing = null;
  }

  private finishDictation(text: string): void {
    this.processing = null;
    this.lastFinal = text;
    this.emit("final", { text });
    if (this.config.historyEnabled) {
      this.history.push({
        id: `fake-${this.history.length + 1}`,
        createdAt: new Date().toISOString(),
        engineKind: `${providerOf(this.config.activeSttModelId)}Local`,
        insertedText: text,
        target: { name: "Notes", bundleId: "com.example.notes" },
        insertOk: true,
        error: null,
      });
    }
    this.setState("idle");
  }

  private stopMeter(): void {
    if (this.meter) clearInterval(this.meter);
    this.meter = null;
    this.micLevel = 0;
  }

  /** The install tables: the installs running now and each model's last failure, by provider. */
  private readonly installTables: Record<"whisper" | "parakeet" | "qwen", { jobs: Map<string, InstallJob>; failed: Map<string, string> }> = {
    whisper: { jobs: new Map(), failed: new Map() },
    parakeet: { jobs: new Map(), failed: new Map() },
    qwen: { jobs: new Map(), failed: new Map() },
  };

  private installStatus(provider: "whisper" | "parakeet" | "qwen"): InstallStatus {
    const { jobs, failed } = this.installTables[provider];
    const byId = <T>(entries: Iterable<[string, T]>) => [...entries].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    const newest = [...jobs.values()].at(-1);
    return {
      busy: jobs.size > 0,
      ...(newest ?? { modelId: "", stage: null, progress: null, message: null }),
      jobs: byId(jobs).map(([, job]) => job),
      failed: byId(failed).map(([modelId, message]) => ({ modelId, message })),
    };
  }

  /** Runs one install step by step; a failure set meanwhile (`installFailure`) ends it there. */
  private install(provider: "whisper" | "parakeet" | "qwen", params: Record<string, unknown>): Promise<null> {
    const modelId = textParam(params, "modelId");
    const table = this.installTables[provider];
    if (table.jobs.has(modelId)) return Promise.reject(new Error("Install already in progress for this model"));
    const stages =
      provider === "qwen"
        ? ["runtime_download", "runtime_extract", "venv", "pip", "model_prepare", "model_download", "prewarm"]
        : provider === "parakeet"
          ? ["binary", "model"]
          : ["model"];
    const steps = stages.flatMap((stage) => [0, 0.2, 0.4, 0.6, 0.8, 1].map((progress) => ({ stage, progress })));
    table.failed.delete(modelId);
    table.jobs.set(modelId, { modelId, stage: null, progress: 0, message: "Preparing download…" });
    return new Promise((resolve, reject) => {
      let index = 0;
      const next = () => {
        if (this.installFailure) {
          table.jobs.delete(modelId);
          table.failed.set(modelId, this.installFailure);
          reject(new Error(this.installFailure));
          return;
        }
        if (index >= steps.length) {
          table.jobs.delete(modelId);
          this.installed.add(modelId);
          // The core selects what it has just installed.
          this.setConfig({ activeSttModelId: modelId, sttProvider: provider });
          resolve(null);
          return;
        }
        const { stage, progress } = steps[index++];
        const message = `${stage} ${Math.round(progress * 100)}%`;
        table.jobs.set(modelId, { modelId, stage, progress, message });
        // The Qwen runtime reports its steps only in its table.
        if (provider !== "qwen") this.emit(`${provider}_progress`, { modelId, stage, progress, message });
        setTimeout(next, this.options.installStepMs);
      };
      next();
    });
  }

  private setConfig(change: Partial<CoreConfig>): CoreConfig {
    this.config = { ...this.config, ...change };
    return this.config;
  }

  private builtInHandlers(): Record<string, FakeHandler> {
    const config = () => this.config;
    const set = (key: keyof CoreConfig) => (params: Record<string, unknown>) => this.setConfig({ [key]: boolParam(params) });
    const setAndForget = (key: keyof CoreConfig) => (params: Record<string, unknown>) => {
      this.setConfig({ [key]: boolParam(params) });
      return null;
    };
    const diagnosticsConfig = () => ({ captureToDiagnostics: false, saveWhisperRecordings: Boolean(this.config.saveWhisperRecordings) });
    const models = () =>
      [...WHISPER_MODELS.map((m) => ({ ...m, providerId: "whisper" })), ...PARAKEET_MODELS.map((m) => ({ ...m, providerId: "parakeet" })),
        ...QWEN_MODELS.map((m) => ({ ...m, providerId: "qwen" }))].map((m) => ({
        ...m,
        installed: this.installed.has(m.id),
        installSource: this.installed.has(m.id) ? "downloaded" : "none",
        sizeBytes: 800_000_000,
        sizeLabel: "800 MB",
        speedRating: 4,
        accuracyRating: 4,
      }));
    const agentStatus = { cliAvailable: true, connected: false, authProvider: null, statusText: "Not connected" };
    const deleteModel = (params: Record<string, unknown>) => {
      this.installed.delete(textParam(params, "modelId"));
      return null;
    };
    const permissionKind = (params: Record<string, unknown>): PermissionKind => {
      const kind = params.kind;
      if (kind !== "microphone" && kind !== "accessibility" && kind !== "inputMonitoring") {
        throw new Error(`Unknown permission kind: ${String(kind)}`);
      }
      return kind;
    };

    return {
      ping: () => true,
      get_config: config,
      get_onboarding_status: () => {
        const ready = this.installed.has(this.config.activeSttModelId);
        const granted = this.permissions.microphone && this.permissions.accessibility && this.permissions.inputMonitoring;
        // As the core does: complete once everything is in place, and from then on for good.
        if (granted && ready) this.onboardingCompleted = true;
        return {
          completed: this.onboardingCompleted,
          permissions: { ...this.permissions },
          whisperReady: ready,
          sttProvider: providerOf(this.config.activeSttModelId),
          pendingUpdateVersion: this.config.pendingUpdateVersion,
        };
      },
      get_audio_input_devices: () => [
        { id: "builtin", name: "Built-in Microphone", isDefault: true, risk: "normal" },
        { id: "loopback", name: "Loopback Audio", isDefault: false, risk: "virtual" },
      ],
      get_whisper_models: () => WHISPER_MODELS,
      get_parakeet_models: () => PARAKEET_MODELS,
      get_qwen_models: () => QWEN_MODELS,
      get_models_page_state: () => ({
        activeProviderId: providerOf(this.config.activeSttModelId),
        activeModelId: this.config.activeSttModelId,
        modelsDir: "~/Library/Application Support/Orvix/Models",
        language: { code: "auto", label: "Auto", lockedByModelHint: null },
        providers: [],
        models: models(),
      }),
      get_whisper_install_status: () => this.installStatus("whisper"),
      get_parakeet_install_status: () => this.installStatus("parakeet"),
      get_qwen_install_status: () => this.installStatus("qwen"),
      set_active_stt_model: (params) => {
        const modelId = textParam(params, "modelId");
        return this.setConfig({ activeSttModelId: modelId, sttProvider: providerOf(modelId) });
      },
      set_whisper_model_path: (params) => this.setConfig({ whisperModelPath: textParam(params, "path") }),
      set_parakeet_model_path: (params) => this.setConfig({ parakeetModelPath: textParam(params, "path") }),
      clear_whisper_model_file: () => this.setConfig({ whisperModelPath: null }),
      clear_parakeet_model_file: () => this.setConfig({ parakeetModelPath: null }),
      set_whisper_binary_path: (params) => this.setConfig({ whisperBinaryPath: textParam(params, "path") }),
      set_parakeet_binary_path: (params) => this.setConfig({ parakeetBinaryPath: textParam(params, "path") }),
      clear_whisper_binary_file: () => this.setConfig({ whisperBinaryPath: null }),
      clear_parakeet_binary_file: () => this.setConfig({ parakeetBinaryPath: null }),
      set_whisper_language: () => null,
      set_parakeet_language: () => null,
      set_qwen_language: () => null,
      set_qwen_always_armed_capture: set("qwenAlwaysArmedCapture"),
      set_preferred_audio_input: (params) =>
        this.setConfig({ preferredAudioInputId: typeof params.deviceId === "string" ? params.deviceId : null }),
      install_whisper: (params) => this.install("whisper", params),
      install_parakeet: (params) => this.install("parakeet", params),
      install_qwen: (params) => this.install("qwen", params),
      reveal_whisper_models_dir: () => null,
      reveal_parakeet_models_dir: () => null,
      reveal_qwen_runtime_dir: () => null,
      delete_whisper_model: deleteModel,
      delete_parakeet_model: deleteModel,
      delete_qwen_model: deleteModel,
      clear_whisper_downloads: () => null,
      clear_parakeet_downloads: () => null,
      clear_qwen_downloads: () => null,
      unload_qwen_runtime: () => null,
      open_whisper_installer: () => null,
      get_agent_status: () => agentStatus,
      start_agent_login: () => ({ ...agentStatus, statusText: "Waiting for sign-in" }),
      logout_agent: () => agentStatus,
      get_agent_capabilities: () => ({
        provider: "codex",
        actions: ["open_app", "open_path", "switch_app", "type_text", "create_file", "create_folder", "rename_path", "move_path", "delete_path", "menu_command"].map(
          (type, index) => ({ type, riskLevel: index < 4 ? "safe" : "risky" }),
        ),
      }),
      run_agent_intent: (params) => {
        textParam(params, "transcript");
        if (!this.config.agentEnabled) throw new Error("Agent is disabled in settings.");
        return { runId: "fake-run", plan: { summary: "Open Notes", hasRiskyActions: false, hasBlockedActions: false }, requiresConfirmation: false, report: { ok: true, results: [] } };
      },
      confirm_agent_plan: (params) => ({ runId: textParam(params, "runId"), report: { ok: true, results: [] } }),
      cancel_agent_run: (params) => {
        textParam(params, "runId");
        return false;
      },
      set_agent_enabled: set("agentEnabled"),
      set_agent_confirm_risky: set("agentConfirmRisky"),
      set_agent_extended_actions_enabled: set("agentExtendedActionsEnabled"),
      get_diagnostics_snapshot: () => this.snapshot(),
      get_diagnostics_config: diagnosticsConfig,
      set_capture_to_diagnostics: diagnosticsConfig,
      set_save_recordings: (params) => {
        this.setConfig({ saveWhisperRecordings: boolParam(params) });
        return diagnosticsConfig();
      },
      toggle_mic_monitor: diagnosticsConfig,
      start_hud_preview: (params) => {
        const mode = params.mode;
        if (mode === "listening" || mode === "demo") this.startDictation();
        else if (mode === "processing") this.setState("processing");
        else if (mode === "error") this.failDictation("HUD preview error");
        else throw new Error("Invalid HUD preview mode");
        return null;
      },
      stop_hud_preview: () => {
        this.stopMeter();
        this.setState("idle");
        return null;
      },
      test_injection: () => null,
      run_core_check: () => null,
      copy_diagnostics: () => true,
      reset_diagnostics: () => null,
      open_logs: () => true,
      start_dictation: () => {
        this.startDictation();
        return null;
      },
      stop_dictation: () => {
        this.stopDictation();
        return null;
      },
      toggle_dictation: () => {
        if (this.state === "idle") this.startDictation();
        else if (this.state === "listening") this.stopDictation();
        return this.state;
      },
      request_permission: (params) => {
        const kind = permissionKind(params);
        const before = this.permissions[kind] ? "authorized" : "notDetermined";
        this.permissions[kind] = true;
        return { before, after: "authorized" };
      },
      open_permission_settings: (params) => {
        permissionKind(params);
        return null;
      },
      get_transcription_history: () => ({ items: [...this.history] }),
      clear_transcription_history: () => {
        this.history = [];
        return null;
      },
      delete_transcription_history_item: (params) => {
        const id = textParam(params, "id");
        this.history = this.history.filter((item) => item.id !== id);
        return null;
      },
      set_history_enabled: set("historyEnabled"),
      set_history_retention_days: (params) =>
        this.setConfig({ historyRetentionDays: typeof params.days === "number" ? params.days : null }),
      copy_text: () => null,
      start_hotkey_capture: (params) => {
        const action = params.action;
        if (action !== "hold" && action !== "toggle") throw missing("action");
        this.capturedBinding = null;
        this.captureAction = action;
        this.emit("hotkey_capture", { action, status: "started" });
        return true;
      },
      cancel_hotkey_capture: () => {
        const action = this.captureAction;
        this.capturedBinding = null;
        this.captureAction = null;
        if (action) this.emit("hotkey_capture", { action, status: "cancelled" });
        return true;
      },
      commit_hotkey_capture: (params) => {
        if (params.action !== "hold" && params.action !== "toggle") throw missing("action");
        const action = params.action;
        if (!this.capturedBinding) throw new Error("No captured hotkey to keep.");
        const binding = this.capturedBinding;
        this.capturedBinding = null;
        this.captureAction = null;
        const hotkeys = { ...this.config.hotkeys, [action]: { ...this.config.hotkeys[action], binding } };
        return this.setConfig({ hotkeys });
      },
      set_hotkey_enabled: (params) => {
        const action = params.action === "toggle" ? "toggle" : "hold";
        const enabled = boolParam(params);
        const hotkeys = { ...this.config.hotkeys, [action]: { ...this.config.hotkeys[action], enabled } };
        return this.setConfig({ hotkeys, [action === "hold" ? "fnHoldToTalkEnabled" : "fnSpaceToggleEnabled"]: enabled });
      },
      set_default_hotkey_binding: (params) => {
        const action = params.action === "toggle" ? "toggle" : "hold";
        const hotkeys = { ...this.config.hotkeys, [action]: { ...this.config.hotkeys[action], binding: DEFAULT_BINDINGS[action] } };
        return this.setConfig({ hotkeys });
      },
      set_dictionary_enabled: set("dictionaryEnabled"),
      set_dictionary_preset: (params) => {
        const preset = params.preset;
        if (preset !== "developer" && preset !== "off") throw missing("preset");
        return this.setConfig({ dictionaryPreset: preset });
      },
      set_dictionary_user_entries: (params) => {
        if (!Array.isArray(params.entries)) throw missing("entries");
        if (params.entries.length > 200) throw new Error("Too many dictionary entries (max 200).");
        const entries = params.entries.map((entry) => ({
          from: String((entry as { from?: unknown }).from ?? "").trim(),
          to: String((entry as { to?: unknown }).to ?? "").trim(),
        }));
        const config = this.setConfig({ dictionaryUserEntries: entries });
        this.dictionaryDraft.saved(entries);
        return config;
      },
      get_dictionary_draft: () => this.dictionaryDraft.get(),
      set_dictionary_draft: (params) => this.dictionaryDraft.replace(params),
      change_dictionary_draft: (params) => this.dictionaryDraft.change(params),
      clear_dictionary_draft: (params) => this.dictionaryDraft.clear(params),
      set_cleanup_enabled: setAndForget("cleanupEnabled"),
      set_cleanup_codex_enabled: setAndForget("cleanupCodexEnabled"),
      set_cleanup_fix_grammar: setAndForget("cleanupFixGrammar"),
      set_cleanup_remove_fillers: setAndForget("cleanupRemoveFillers"),
      set_cleanup_smart_punctuation: setAndForget("cleanupSmartPunctuation"),
      set_cleanup_professional_tone: setAndForget("cleanupProfessionalTone"),
      set_launch_at_login: set("launchAtLogin"),
      set_hud_size: (params) => {
        const size = params.size;
        if (size !== "small" && size !== "medium" && size !== "large") throw missing("size");
        this.hudSize = size;
        this.emit("hud_size_changed", { size });
        return this.setConfig({ hudSize: size });
      },
      set_keep_transcript_in_clipboard: set("keepTranscriptInClipboard"),
      set_clipboard_fallback_when_no_input_focused: set("clipboardFallbackWhenNoInputFocused"),
      restart_app: () => null,
      track_event: () => true,
    };
  }
}

export interface FakeWindowState {
  scaleFactor: number;
  position: WindowPosition;
  size: WindowSize;
  cursor: string;
  dragging: number;
}
