// The shapes of what the core answers, as far as the UI reads them. Every field may be missing in
// an answer from an older or newer core, so readers check before use.

export type AppState = "idle" | "listening" | "processing" | "correcting";
export type HudSize = "small" | "medium" | "large";
export type SttProvider = "whisper" | "parakeet" | "qwen";
export type HotkeyAction = "hold" | "toggle";
export type PermissionKind = "microphone" | "accessibility" | "inputMonitoring";

export interface HotkeyModifiers {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  meta: boolean;
  fn_key: boolean;
}

/** A key combination: a stable key name plus its modifiers. */
export interface HotkeyBinding {
  key: string;
  modifiers: HotkeyModifiers;
}

export interface HotkeySetting {
  enabled: boolean;
  binding: HotkeyBinding | null;
}

export interface DictionaryEntry {
  from: string;
  to: string;
}

/** A row of the Dictionary screen's draft: the id is the page's, the texts as typed. */
export interface DraftRow extends DictionaryEntry {
  id: string;
}

/** A row as a page holds it now, or its removal. */
export type DraftChange = DraftRow | { id: string; removed: true };

/** The core's draft: no entries when none is kept; no base for one kept before drafts had one. */
export interface KeptDraft {
  entries: DraftRow[] | null;
  base?: DraftRow[] | null;
  revision?: number;
  notKept?: string[];
  savedChanged?: boolean;
}

/** The core's answer to a change of its draft. */
export interface DraftApplied {
  revision: number;
  notKept?: string[];
  writeError?: string;
}

export interface DraftChangeParams {
  changes: DraftChange[];
  base?: DraftRow[];
  source: string;
}
export interface DraftReplaceParams {
  entries: DraftRow[];
  base: DraftRow[];
  revision: number | null;
  savedChanged: boolean;
  source: string;
}
export interface DraftClearParams {
  revision: number | null;
  reason: "reverted" | "unchanged";
  source: string;
}

/** The configuration view of the settings that get_config and most setters return. */
export interface CoreConfig {
  activeSttModelId: string;
  whisperModelId: string;
  parakeetModelId: string;
  qwenModelId: string;
  whisperModelPath: string | null;
  whisperBinaryPath: string | null;
  parakeetModelPath: string | null;
  parakeetBinaryPath: string | null;
  qwenBinaryPath: string | null;
  preferredAudioInputId: string | null;
  preferredAudioInputName?: string | null;
  keepTranscriptInClipboard: boolean;
  clipboardFallbackWhenNoInputFocused: boolean;
  hudSize: HudSize;
  launchAtLogin: boolean;
  pendingUpdateVersion: string | null;
  cleanupEnabled: boolean;
  cleanupFixGrammar: boolean;
  cleanupRemoveFillers: boolean;
  cleanupSmartPunctuation: boolean;
  cleanupProfessionalTone: boolean;
  cleanupCodexEnabled: boolean;
  qwenAlwaysArmedCapture: boolean;
  hotkeys: { hold: HotkeySetting; toggle: HotkeySetting };
  fnHoldToTalkEnabled: boolean;
  fnSpaceToggleEnabled: boolean;
  historyEnabled: boolean;
  historyRetentionDays: number | null;
  dictionaryEnabled: boolean;
  dictionaryPreset: "developer" | "off" | string;
  dictionaryUserEntries: DictionaryEntry[];
  dictionaryDeveloperEntries: DictionaryEntry[];
  devToolsEnabled: boolean;
  agentEnabled: boolean;
  agentConfirmRisky: boolean;
  agentExtendedActionsEnabled: boolean;
  liveTranscriptionEnabled?: boolean;
  sttProvider?: SttProvider;
  [key: string]: unknown;
}

export interface OnboardingStatus {
  completed: boolean;
  permissions: { microphone: boolean; accessibility: boolean; inputMonitoring: boolean };
  whisperReady: boolean;
  pendingUpdateVersion: string | null;
}

export interface AudioInputDevice {
  id: string;
  name: string;
  isDefault: boolean;
  risk: string;
}

export interface CatalogModel {
  id: string;
  displayName: string;
  notes: string | null;
}

export interface InstallJob {
  modelId: string;
  stage: string | null;
  progress: number | null;
  message: string | null;
}

export interface InstallStatus extends InstallJob {
  busy: boolean;
  jobs: InstallJob[];
  /** Models whose last install failed, with the failure, until their next install starts. */
  failed?: Array<{ modelId: string; message: string }>;
}

export interface HudStatus {
  size: HudSize;
  armingActive: boolean;
  warmupActive: boolean;
  warmupMessage: string;
  lastErrorCode: string | null;
  /** Whether lastError is the HUD's message now (it stays the last error after its show). */
  errorActive: boolean;
}

export interface DiagnosticsSnapshot {
  timestamp: string;
  appVersion: string;
  build: string;
  osVersion: string;
  state: AppState | string;
  hud: HudStatus;
  permissions: { microphone: boolean; accessibility: boolean; inputMonitoring: boolean };
  audioInput: Record<string, unknown>;
  hotkey: Record<string, unknown>;
  engine: { name: string; model: string; summary: string };
  cleanup: string;
  lastPartial: string;
  lastFinal: string;
  lastInsert: string;
  micLevel: number;
  micPeak: number;
  lastError: string;
  logPath: string;
  [key: string]: unknown;
}

export interface DiagnosticsConfig {
  captureToDiagnostics: boolean;
  saveWhisperRecordings: boolean;
}

export interface AgentLoginStatus {
  cliAvailable: boolean;
  connected: boolean;
  authProvider: string | null;
  statusText: string;
  authUrl?: string | null;
}

export interface AgentCapabilities {
  provider?: string;
  actions: { type: string; riskLevel: string }[];
}

export interface AgentActionResult {
  id: string;
  type: string;
  ok: boolean;
  message: string;
}

export interface AgentReport {
  ok: boolean;
  results: AgentActionResult[];
  [key: string]: unknown;
}

export interface AgentRunResult {
  runId: string;
  plan: { summary: string; hasRiskyActions: boolean; hasBlockedActions: boolean; [key: string]: unknown };
  requiresConfirmation: boolean;
  report?: AgentReport;
}

export interface PermissionRequestResult {
  before: string;
  after: string;
}

export interface HistoryItem {
  id: string;
  createdAt: string;
  engineKind: string;
  insertedText: string;
  target?: { name: string; bundleId: string } | null;
  insertOk: boolean;
  error?: string | null;
}

export interface HistoryPayload {
  items: HistoryItem[];
}

/** The models screen's payload; its screen reads the details. */
export interface ModelsPageState {
  activeProviderId: string;
  activeModelId: string;
  modelsDir: string;
  language: { code: string; label: string; lockedByModelHint?: string | null };
  providers: Record<string, unknown>[];
  models: {
    id: string;
    displayName: string;
    notes: string | null;
    installed: boolean;
    installSource: string;
    canDelete?: boolean;
    sizeBytes: number;
    sizeLabel: string;
    speedRating: number;
    accuracyRating: number;
    providerId: string;
  }[];
}
