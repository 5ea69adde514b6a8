import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useSearchParams } from "react-router-dom";

import { PaneAccessory } from "../app/PaneContext";
import { Button } from "../components/Button";
import { PaneBody } from "../components/PaneBody";
import { ProgressBar } from "../components/ProgressBar";
import { SettingsGroup } from "../components/SettingsGroup";
import { SettingsRow } from "../components/SettingsRow";
import { StatusBadge } from "../components/StatusBadge";
import { StatusPanel } from "../components/StatusPanel";
import { SwitchRow } from "../components/SwitchRow";
import { normalizeErrorText } from "../core/errors";
import { core, type HudPreviewMode } from "../core/requests";
import type { CoreConfig, DiagnosticsConfig, DiagnosticsSnapshot, PermissionKind } from "../core/types";
import { useCoreEvents } from "../hooks/useCoreEvents";
import { useMountedRef } from "../hooks/useMountedRef";
import { useWindowActivity } from "../hooks/useWindowActivity";
import { isMacPlatform } from "../lib/platform";
import { isConfig } from "../settings/settings_actions";
import {
  audioInputBadge,
  audioInputLabel,
  audioInputOf,
  dashIfBlank,
  hasPermissionAction,
  HUD_PREVIEWS,
  hotkeyRows,
  opensSettings,
  PERMISSION_KINDS,
  PERMISSION_STEPS,
  permissionActionLabel,
  permissionDetail,
  permissionsFooter,
  permissionsOf,
  permissionsSummary,
} from "./diagnostics_model";

const REFRESH_DELAY_MS = 250;
/** The actions row's text when opening the log failed without a text of its own. */
const OPEN_LOGS_FAILED = "Could not open the log file.";

function RightText({ children }: { children: React.ReactNode }) {
  return <span className="text-[11.5px] font-medium text-muted">{children}</span>;
}

/** The live state of the app: engine, permissions, audio input, dictation and hotkeys. */
export function DiagnosticsPage() {
  const mounted = useMountedRef();
  const [snapshot, setSnapshot] = useState<DiagnosticsSnapshot | null>(null);
  const [config, setConfig] = useState<CoreConfig | null>(null);
  const [diagConfig, setDiagConfig] = useState<DiagnosticsConfig>({ captureToDiagnostics: false, saveWhisperRecordings: false });
  const [level, setLevel] = useState(0);
  const [running, setRunning] = useState<PermissionKind | null>(null);
  // Why the desktop did not open the log, shown in the actions row until it opens.
  const [logsFailure, setLogsFailure] = useState<string | null>(null);
  const [params] = useSearchParams();
  const permissionsPanel = useRef<HTMLDivElement>(null);
  const later = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const refresh = useCallback(() => {
    core.getDiagnosticsSnapshot().then(
      (next) => mounted.current && next && typeof next === "object" && setSnapshot(next),
      () => undefined,
    );
  }, [mounted]);
  const refreshSoon = useCallback(() => {
    clearTimeout(later.current);
    later.current = setTimeout(refresh, REFRESH_DELAY_MS);
  }, [refresh]);
  useEffect(() => () => clearTimeout(later.current), []);

  useEffect(() => {
    refresh();
    core.getConfig().then((next) => mounted.current && isConfig(next) && setConfig(next), () => undefined);
    core.getDiagnosticsConfig().then((next) => mounted.current && next && setDiagConfig(next), () => undefined);
  }, [mounted, refresh]);
  useWindowActivity(refresh, REFRESH_DELAY_MS);

  useCoreEvents((event) => {
    switch (event.type) {
      case "mic_level":
        if (typeof event.level === "number" && Number.isFinite(event.level)) setLevel(event.level);
        return;
      case "state":
        if (typeof event.state === "string") setSnapshot((s) => (s ? { ...s, state: event.state as string } : s));
        return;
      case "partial":
        if (typeof event.text === "string") setSnapshot((s) => (s ? { ...s, lastPartial: event.text as string } : s));
        return;
      case "final":
        if (typeof event.text === "string") setSnapshot((s) => (s ? { ...s, lastFinal: event.text as string } : s));
        return;
      case "error":
        if (typeof event.message === "string") setSnapshot((s) => (s ? { ...s, lastError: event.message as string } : s));
        return;
    }
  });

  // "?section=permissions": the permissions panel comes into view whenever the snapshot changes.
  const wantsPermissions = (params.get("section") ?? "").trim().toLowerCase() === "permissions";
  useEffect(() => {
    if (!wantsPermissions || !snapshot) return;
    const frame = requestAnimationFrame(() =>
      permissionsPanel.current?.scrollIntoView?.({ behavior: "smooth", block: "start" }),
    );
    return () => cancelAnimationFrame(frame);
  }, [wantsPermissions, snapshot]);

  const runPermission = (kind: PermissionKind, granted: boolean) => {
    setRunning(kind);
    const request = opensSettings(kind, granted) ? core.openPermissionSettings(kind) : core.requestPermission(kind);
    request
      .catch(() => undefined)
      .finally(() => {
        if (!mounted.current) return;
        setRunning((current) => (current === kind ? null : current));
        refreshSoon();
      });
  };
  const storeDiag = (request: Promise<DiagnosticsConfig>) =>
    request.then((next) => mounted.current && next && setDiagConfig(next), () => undefined);
  const quiet = (request: Promise<unknown>) => void request.catch(() => undefined);
  const openLogs = () =>
    void core.openLogs().then(
      () => mounted.current && setLogsFailure(null),
      (cause) => mounted.current && setLogsFailure(normalizeErrorText(cause, OPEN_LOGS_FAILED)),
    );

  const accessory = (
    <PaneAccessory>
      {snapshot && (
        <StatusBadge variant="outline" data-diagnostics-state="">
          {String(snapshot.state)}
        </StatusBadge>
      )}
      <Button variant="outline" onClick={refresh}>
        <RefreshCw aria-hidden />
        Refresh
      </Button>
    </PaneAccessory>
  );

  if (!snapshot) {
    return (
      <section data-screen="diagnostics" aria-label="Diagnostics">
        {accessory}
        <PaneBody>
          <StatusPanel group="Status" title="Loading…" text="Waiting for a snapshot from the core." />
        </PaneBody>
      </section>
    );
  }

  const permissions = permissionsOf(snapshot);
  const allGranted = PERMISSION_KINDS.every((kind) => permissions[kind]);
  const input = audioInputOf(snapshot);
  const inputBadge = audioInputBadge(input);
  const listening = snapshot.state === "listening";
  const devTools = config?.devToolsEnabled === true;
  const mac = isMacPlatform();

  return (
    <section data-screen="diagnostics" aria-label="Diagnostics">
      {accessory}
      <PaneBody>
        <SettingsGroup title="Status">
          <SettingsRow title="Engine" description={snapshot.engine?.summary}>
            <StatusBadge variant="outline">{snapshot.engine?.name}</StatusBadge>
          </SettingsRow>
          <SettingsRow title="Permissions" description={permissionsSummary(permissions)}>
            <RightText>Linux</RightText>
          </SettingsRow>
          <SettingsRow title="Audio Input" description={audioInputLabel(input)}>
            <StatusBadge variant={inputBadge.variant} data-audio-input-badge="">
              {inputBadge.label}
            </StatusBadge>
          </SettingsRow>
          {input.riskReason && (
            <SettingsRow title="Audio Risk" description={input.riskReason}>
              <RightText>{input.backend ?? "inactive"}</RightText>
            </SettingsRow>
          )}
        </SettingsGroup>

        <div ref={permissionsPanel} className="scroll-mt-4" data-diagnostics-permissions="">
        <SettingsGroup
          title="Permissions"
          variant="panel"
          footer={permissionsFooter(mac)}
        >
          <div className="flex flex-col gap-3">
            <div className="flex items-center justify-between gap-3">
              <Button variant="outline" size="sm" onClick={refresh}>
                Refresh Status
              </Button>
              <StatusBadge variant={allGranted ? "success" : "warning"}>{allGranted ? "All Granted" : "Action Needed"}</StatusBadge>
            </div>
            <div className="flex flex-col gap-1.5">
              <h3 className="text-[12px] font-semibold text-muted">Steps</h3>
              <div className="divide-y divide-hairline rounded-control border border-hairline">
                {PERMISSION_KINDS.map((kind) => {
                  const granted = permissions[kind];
                  const busy = running === kind;
                  return (
                    <div key={kind} className="flex items-center justify-between gap-3 px-3 py-2.5" data-permission={kind}>
                      <div className="flex min-w-0 flex-col gap-0.5">
                        <span className="text-[13px] font-semibold">{PERMISSION_STEPS[kind].title}</span>
                        <span className="text-[12px] text-muted">{permissionDetail(kind, mac)}</span>
                      </div>
                      <div className="flex shrink-0 items-center gap-2">
                        <StatusBadge variant={granted ? "success" : "warning"}>{granted ? "Granted" : "Missing"}</StatusBadge>
                        {hasPermissionAction(kind, granted, mac) && (
                          <Button
                            variant={granted ? "outline" : "default"}
                            size="sm"
                            disabled={busy}
                            onClick={() => runPermission(kind, granted)}
                          >
                            {permissionActionLabel(kind, granted, busy)}
                          </Button>
                        )}
                      </div>
                    </div>
                  );
                })}
              </div>
            </div>
          </div>
        </SettingsGroup>
        </div>

        <SettingsGroup title="Voice">
          <SettingsRow title="State" description={listening ? "Listening…" : "Idle"}>
            {listening && (
              <ProgressBar
                value={level * 100}
                height={6}
                smooth={false}
                className="w-24"
                aria-label="Live mic level"
              />
            )}
            {listening ? (
              <Button variant="destructive" size="sm" onClick={() => quiet(core.stopDictation())}>
                Stop Dictation
              </Button>
            ) : (
              <Button size="sm" onClick={() => quiet(core.startDictation())}>
                Start Dictation
              </Button>
            )}
          </SettingsRow>
          <SettingsRow title="Cleanup" description={snapshot.cleanup}>
            <RightText>Local</RightText>
          </SettingsRow>
        </SettingsGroup>

        <SettingsGroup title="Hotkey">
          {hotkeyRows(snapshot).map((row) => (
            <SettingsRow key={row.title} title={row.title} description={row.value}>
              <RightText>{row.tag}</RightText>
            </SettingsRow>
          ))}
        </SettingsGroup>

        {devTools && (
          <>
            <SettingsGroup title="Mic" variant="panel" footer="Mic level updates require permission.">
              <div className="flex items-center gap-4">
                <span className="w-[86px] shrink-0 font-mono text-[12px] tabular-nums" data-diagnostics-level="">
                  Level: {level.toFixed(2)}
                </span>
                <ProgressBar value={level * 100} aria-label="Mic level" smooth={false} className="flex-1" />
                <Button variant="outline" size="sm" onClick={() => storeDiag(core.toggleMicMonitor())}>
                  Toggle Monitor
                </Button>
              </div>
            </SettingsGroup>

            <SettingsGroup title="Transcription" variant="panel">
              <div className="grid grid-cols-2 gap-3">
                {(
                  [
                    ["Partial", snapshot.lastPartial],
                    ["Final", snapshot.lastFinal],
                  ] as const
                ).map(([label, value]) => (
                  <div key={label} className="rounded-control border border-hairline bg-panel-muted px-3 py-2">
                    <div className="text-[11px] font-semibold uppercase tracking-[0.04em] text-muted">{label}</div>
                    <p className="mt-1 min-h-5 whitespace-pre-wrap break-words text-[12.5px]" data-diagnostics-text={label.toLowerCase()}>
                      {dashIfBlank(value)}
                    </p>
                  </div>
                ))}
              </div>
              <p className="mt-3 text-[12px]">
                <span className="text-muted">Inserted: </span>
                {dashIfBlank(snapshot.lastInsert)}
              </p>
              <p className="mt-1 text-[12px]">
                <span className="text-muted">Last Error: </span>
                <span data-diagnostics-error="">{dashIfBlank(snapshot.lastError)}</span>
              </p>
            </SettingsGroup>

            <SettingsGroup
              title="HUD Preview"
              variant="panel"
              footer="No microphone required. Uses the same HUD boundary with synthetic meter updates."
            >
              <p className="text-[12.5px] text-muted">
                Use Listening to inspect wave drawing, Processing to inspect the sweep animation, and Demo to cycle both
                states.
              </p>
              <div className="mt-3 flex flex-wrap items-center gap-2">
                {HUD_PREVIEWS.map((preview) => (
                  <Button
                    key={preview.mode}
                    variant="outline"
                    size="sm"
                    onClick={() => quiet(core.startHudPreview(preview.mode as HudPreviewMode))}
                  >
                    {preview.label}
                  </Button>
                ))}
                <Button variant="ghost" size="sm" onClick={() => quiet(core.stopHudPreview())}>
                  HUD Stop
                </Button>
              </div>
            </SettingsGroup>

            <SettingsGroup title="Controls">
              <SwitchRow
                title="Capture to diagnostics"
                description="Do not type into other apps."
                checked={diagConfig.captureToDiagnostics}
                onCheckedChange={(on) => {
                  setDiagConfig((c) => ({ ...c, captureToDiagnostics: on }));
                  storeDiag(core.setCaptureToDiagnostics(on));
                }}
              />
              <SwitchRow
                title="Save Whisper recordings"
                description="Store recordings on disk."
                checked={diagConfig.saveWhisperRecordings}
                onCheckedChange={(on) => {
                  setDiagConfig((c) => ({ ...c, saveWhisperRecordings: on }));
                  storeDiag(core.setSaveRecordings(on));
                }}
              />
              <SettingsRow
                title="Actions"
                description={logsFailure ?? "Diagnostics actions and quick tests."}
                descriptionClassName={logsFailure ? "text-destructive" : undefined}
              >
                <Button variant="outline" size="sm" onClick={() => quiet(core.testInjection())}>
                  Test Injection
                </Button>
                <Button variant="outline" size="sm" onClick={() => quiet(core.runCoreCheck())}>
                  Run Core Check
                </Button>
                <Button variant="outline" size="sm" onClick={() => quiet(core.copyDiagnostics())}>
                  Copy
                </Button>
                <Button variant="ghost" size="sm" onClick={() => quiet(core.resetDiagnostics())}>
                  Reset
                </Button>
                <Button variant="ghost" size="sm" onClick={openLogs}>
                  Open Logs
                </Button>
              </SettingsRow>
            </SettingsGroup>
          </>
        )}
      </PaneBody>
    </section>
  );
}
