// What the diagnostics screen reads of the snapshot, with the defaults for missing parts, and the
// labels of its permission rows.
import type { DiagnosticsSnapshot, PermissionKind } from "../core/types";

export const PERMISSION_KINDS: readonly PermissionKind[] = ["microphone", "accessibility", "inputMonitoring"];

export const PERMISSION_STEPS: Record<PermissionKind, { title: string; detail: string }> = {
  microphone: { title: "Allow Microphone", detail: "Needed to capture your dictation audio." },
  accessibility: { title: "Allow Accessibility", detail: "Required to type into other apps." },
  inputMonitoring: { title: "Allow Input Monitoring", detail: "Required for global hotkeys. Enable it in System Settings." },
};

/** A row's detail on a desktop without the Mac's privacy settings. */
export function permissionDetail(kind: PermissionKind, mac: boolean): string {
  if (!mac && kind === "inputMonitoring") return "Required for global hotkeys.";
  return PERMISSION_STEPS[kind].detail;
}

/** The permissions panel's footer. */
export function permissionsFooter(mac: boolean): string {
  return mac
    ? "Refresh after toggling permissions in System Settings."
    : "Always granted on Linux: the desktop gates none of them per app.";
}

export const HUD_PREVIEWS = [
  { mode: "listening", label: "HUD Listening" },
  { mode: "processing", label: "HUD Processing" },
  { mode: "demo", label: "HUD Demo" },
  { mode: "error", label: "HUD Error" },
] as const;

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

export interface AudioInputView {
  activeDeviceName: string | null;
  usedFallback: boolean;
  voiceProcessingActive: boolean;
  risk: string;
  riskReason: string | null;
  backend: string | null;
}

export function audioInputOf(snapshot: DiagnosticsSnapshot): AudioInputView {
  const input = (snapshot.audioInput ?? {}) as Record<string, unknown>;
  return {
    activeDeviceName: text(input.activeDeviceName),
    usedFallback: input.usedFallback === true,
    voiceProcessingActive: input.voiceProcessingActive === true,
    risk: text(input.risk) ?? "unknown",
    riskReason: text(input.riskReason),
    backend: text(input.backend),
  };
}

export function audioInputLabel(input: AudioInputView): string {
  if (!input.activeDeviceName) return "No active input resolved.";
  return (
    input.activeDeviceName +
    (input.usedFallback ? " · fallback" : "") +
    (input.voiceProcessingActive ? " · voice processing" : "")
  );
}

/** The audio input row's badge: a virtual input is risky, and no input at all is not "OK". */
export function audioInputBadge(input: AudioInputView): { label: string; variant: "warning" | "outline" } {
  if (input.risk === "virtual") return { label: "Risky", variant: "warning" };
  if (!input.activeDeviceName) return { label: "Missing", variant: "warning" };
  return { label: "OK", variant: "outline" };
}

export function permissionsOf(snapshot: DiagnosticsSnapshot | null): Record<PermissionKind, boolean> {
  const p = (snapshot?.permissions ?? {}) as Partial<Record<PermissionKind, unknown>>;
  return { microphone: p.microphone === true, accessibility: p.accessibility === true, inputMonitoring: p.inputMonitoring === true };
}

export function permissionsSummary(p: Record<PermissionKind, boolean>): string {
  const ok = (on: boolean) => (on ? "OK" : "No");
  return `Mic:${ok(p.microphone)} | AX:${ok(p.accessibility)} | Input:${ok(p.inputMonitoring)}`;
}

/** The action button's label for a permission row. */
export function permissionActionLabel(kind: PermissionKind, granted: boolean, running: boolean): string {
  if (running) return granted || kind === "inputMonitoring" ? "Opening…" : "Requesting…";
  if (kind === "accessibility") return "Open Accessibility";
  if (granted) return "Open Settings";
  if (kind === "inputMonitoring") return "Open Input Monitoring";
  return "Request";
}

/** Whether the row's action opens the system settings rather than asking. */
export function opensSettings(kind: PermissionKind, granted: boolean): boolean {
  return granted || kind !== "microphone";
}

/** Whether the row has an action: opening the settings does something only on a Mac. */
export function hasPermissionAction(kind: PermissionKind, granted: boolean, mac: boolean): boolean {
  return mac || !opensSettings(kind, granted);
}

const yesNo = (value: unknown) => (value === true ? "Yes" : "No");
const orDash = (value: unknown) => (typeof value === "string" && value ? value : typeof value === "number" ? String(value) : "-");

export interface HotkeyRow {
  title: string;
  value: string;
  tag: string;
}

export function hotkeyRows(snapshot: DiagnosticsSnapshot): HotkeyRow[] {
  const h = (snapshot.hotkey ?? {}) as Record<string, unknown>;
  const rows: HotkeyRow[] = [
    { title: "Mode", value: orDash(h.mode), tag: "Global" },
    { title: "Configured", value: yesNo(h.active), tag: "Status" },
    { title: "Healthy", value: yesNo(h.healthy), tag: "Status" },
    { title: "Listener Started", value: yesNo(h.listenerStarted), tag: "Status" },
    { title: "Last Listener Start", value: orDash(h.lastListenerStartedAt), tag: "Signal" },
    { title: "Last Listener Heartbeat", value: orDash(h.lastListenerHeartbeatAt), tag: "Signal" },
    { title: "Last Raw Event", value: orDash(h.lastRawEventAt), tag: "Signal" },
    { title: "Last Callback", value: orDash(h.lastCallbackAt), tag: "Signal" },
    { title: "Last Down", value: orDash(h.lastDown), tag: "Event" },
    { title: "Last Up", value: orDash(h.lastUp), tag: "Event" },
    { title: "Last Toggle", value: orDash(h.lastToggle), tag: "Event" },
  ];
  if (typeof h.error === "string" && h.error) rows.push({ title: "Error", value: h.error, tag: "Warn" });
  return rows;
}

export function dashIfBlank(value: unknown): string {
  return typeof value === "string" && value ? value : "-";
}
