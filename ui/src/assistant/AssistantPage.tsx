import { useCallback, useEffect, useRef, useState } from "react";

import { Button } from "../components/Button";
import { PaneBody } from "../components/PaneBody";
import { SettingsGroup } from "../components/SettingsGroup";
import { SettingsRow } from "../components/SettingsRow";
import { StatusBadge, type BadgeVariant } from "../components/StatusBadge";
import { StatusPanel } from "../components/StatusPanel";
import { SwitchRow } from "../components/SwitchRow";
import { TextArea } from "../components/TextArea";
import { normalizeErrorText } from "../core/errors";
import { openUrl } from "../core/plugins";
import { core } from "../core/requests";
import type { AgentLoginStatus, AgentReport, AgentRunResult, CoreConfig } from "../core/types";
import { useMountedRef } from "../hooks/useMountedRef";
import { isConfig } from "../settings/settings_actions";
import { connectionLabel, planLines, reportLines, reportOf } from "./assistant_model";

export const SIGN_IN_POLL_MS = 2000;
export const SIGN_IN_POLL_ATTEMPTS = 45;

const RISK_BADGES: Record<string, BadgeVariant> = { safe: "success", risky: "warning", blocked: "destructive" };

const failureText = (cause: unknown) => normalizeErrorText(cause, "Request failed");

function Panel({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <SettingsGroup title={title} variant="panel" data-assistant-panel={title}>
      {children}
    </SettingsGroup>
  );
}

/** The voice agent: its account, its safety switches, a typed request and what it planned and did. */
export function AssistantPage() {
  const mounted = useMountedRef();
  const [config, setConfig] = useState<CoreConfig | null>(null);
  const [status, setStatus] = useState<AgentLoginStatus | null>(null);
  const [capabilities, setCapabilities] = useState<{ type: string; riskLevel: string }[]>([]);
  const [intent, setIntent] = useState("");
  const [pending, setPending] = useState<AgentRunResult | null>(null);
  const [lastRun, setLastRun] = useState<AgentRunResult | null>(null);
  const [report, setReport] = useState<AgentReport | null>(null);
  const [busy, setBusy] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pollTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const load = useCallback(async () => {
    try {
      const [nextConfig, nextStatus, nextCapabilities] = await Promise.all([
        core.getConfig(),
        core.getAgentStatus(),
        core.getAgentCapabilities(),
      ]);
      if (!mounted.current) return;
      if (isConfig(nextConfig)) setConfig(nextConfig);
      setStatus(nextStatus);
      setCapabilities(Array.isArray(nextCapabilities?.actions) ? nextCapabilities.actions : []);
    } catch (cause) {
      if (mounted.current) setError(failureText(cause));
    }
  }, [mounted]);

  useEffect(() => {
    void load();
    return () => clearTimeout(pollTimer.current);
  }, [load]);

  const pollSignIn = () => {
    clearTimeout(pollTimer.current);
    let attempts = 0;
    const attempt = () => {
      attempts += 1;
      core.getAgentStatus().then(
        (next) => {
          if (!mounted.current) return;
          setStatus(next);
          if (!next.connected && attempts < SIGN_IN_POLL_ATTEMPTS) pollTimer.current = setTimeout(attempt, SIGN_IN_POLL_MS);
        },
        () => {
          if (mounted.current && attempts < SIGN_IN_POLL_ATTEMPTS) pollTimer.current = setTimeout(attempt, SIGN_IN_POLL_MS);
        },
      );
    };
    pollTimer.current = setTimeout(attempt, SIGN_IN_POLL_MS);
  };

  /** Runs one action with the busy flag on and the error line cleared; a failure fills the line. */
  const guarded = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (cause) {
      if (mounted.current) setError(failureText(cause));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const openSignInPage = (url: string) =>
    openUrl(url).catch(() => mounted.current && setError(`Open this URL to sign in: ${url}`));

  const connect = () => {
    setConnecting(true);
    void guarded(async () => {
      try {
        const next = await core.startAgentLogin();
        if (!mounted.current) return;
        setStatus(next);
        if (next.authUrl) {
          const url = next.authUrl;
          await openSignInPage(url);
        }
        if (!next.connected) pollSignIn();
      } finally {
        if (mounted.current) setConnecting(false);
      }
    });
  };
  const disconnect = () =>
    void guarded(async () => {
      const next = await core.logoutAgent();
      if (mounted.current) setStatus(next);
    });
  const toggle = (send: (on: boolean) => Promise<CoreConfig>, on: boolean) =>
    void guarded(async () => {
      const next = await send(on);
      if (mounted.current && isConfig(next)) setConfig(next);
    });
  const run = () => {
    const transcript = intent.trim();
    if (!transcript) return;
    void guarded(async () => {
      const result = await core.runAgentIntent(transcript);
      if (!mounted.current) return;
      setLastRun(result);
      if (result.requiresConfirmation) {
        setPending(result);
        setReport(null);
      } else {
        setPending(null);
        setReport(reportOf(result));
      }
    });
  };
  const confirm = () => {
    if (!pending) return;
    const runId = pending.runId;
    void guarded(async () => {
      const answer = await core.confirmAgentPlan(runId);
      if (!mounted.current) return;
      setReport(reportOf(answer));
      setPending(null);
    });
  };
  const cancel = () => {
    if (!pending) return;
    const runId = pending.runId;
    void guarded(async () => {
      await core.cancelAgentRun(runId);
      if (mounted.current) setPending(null);
    });
  };

  if (!config || !status) {
    return (
      <section data-screen="assistant" aria-label="Assistant">
        <PaneBody>
          <StatusPanel group="Status" title="Loading assistant config…" text={error ?? undefined} />
        </PaneBody>
      </section>
    );
  }

  const enabled = config.agentEnabled === true;
  const errorLine = error && (
    // A sign-in address is one long word: it wraps anywhere rather than pushing the row wider.
    <p className="min-w-0 text-[12px] text-destructive [overflow-wrap:anywhere]" role="alert" data-assistant-error="">
      {error}
    </p>
  );
  const showSignIn = Boolean(status.authUrl) && !status.connected;

  return (
    <section data-screen="assistant" aria-label="Assistant">
      <PaneBody>
        <SettingsGroup title="Connection" data-assistant-panel="Connection">
          <SettingsRow title="Codex" description={status.statusText}>
            <span className="text-[12px] font-medium" data-assistant-connection="">
              {connectionLabel(status)}
            </span>
          </SettingsRow>
          <SettingsRow title="Actions">
            <Button variant="outline" size="sm" disabled={busy || !status.cliAvailable} onClick={connect}>
              {connecting ? "Connecting..." : "Connect"}
            </Button>
            <Button variant="outline" size="sm" disabled={busy || !status.connected} onClick={disconnect}>
              Disconnect
            </Button>
            <Button variant="outline" size="sm" onClick={() => void load()}>
              Refresh
            </Button>
          </SettingsRow>
          {(errorLine || showSignIn) && (
            <div className="flex items-center justify-between gap-3 px-row-x py-row-y">
              {errorLine ?? <span />}
              {showSignIn && (
                <Button size="sm" className="shrink-0" disabled={busy} onClick={() => void openSignInPage(status.authUrl!)}>
                  Open Sign-In Page
                </Button>
              )}
            </div>
          )}
        </SettingsGroup>

        <SettingsGroup title="Safety">
          <SwitchRow
            title="Enable assistant"
            description="Allow voice commands to generate local action plans."
            checked={enabled}
            disabled={busy}
            onCheckedChange={(on) => toggle(core.setAgentEnabled, on)}
          />
          <SwitchRow
            title="Confirm risky actions"
            description="Require explicit confirmation before risky file or menu actions."
            checked={config.agentConfirmRisky === true}
            disabled={busy || !enabled}
            onCheckedChange={(on) => toggle(core.setAgentConfirmRisky, on)}
          />
          <SwitchRow
            title="Enable extended actions"
            description="Allow create/rename/move/delete and menu command actions."
            checked={config.agentExtendedActionsEnabled === true}
            disabled={busy || !enabled}
            onCheckedChange={(on) => toggle(core.setAgentExtendedActionsEnabled, on)}
          />
        </SettingsGroup>

        <Panel title="Try It">
          <div className="flex flex-col gap-3">
            <TextArea
              value={intent}
              onChange={(event) => setIntent(event.target.value)}
              placeholder="Example: open Notes, create ~/Desktop/todo.txt, and type my meeting notes"
              aria-label="Assistant request"
              rows={3}
            />
            <div className="flex items-center gap-2">
              <Button disabled={busy || !enabled || !status.connected} onClick={run}>
                Run Intent
              </Button>
              {pending && (
                <>
                  <Button variant="default" onClick={confirm} disabled={busy}>
                    Confirm Pending Run
                  </Button>
                  <Button variant="outline" onClick={cancel} disabled={busy}>
                    Cancel
                  </Button>
                </>
              )}
            </div>
            {errorLine}
          </div>
        </Panel>

        <SettingsGroup title="Capabilities">
          {capabilities.map((capability) => (
            <SettingsRow key={capability.type} title={<span className="font-mono text-[12.5px]">{capability.type}</span>}>
              <StatusBadge variant={RISK_BADGES[capability.riskLevel] ?? "outline"} className="tracking-[0.04em]">
                {String(capability.riskLevel).toUpperCase()}
              </StatusBadge>
            </SettingsRow>
          ))}
        </SettingsGroup>

        {lastRun && (
          <Panel title="Last Plan">
            <div className="flex flex-col gap-1 text-[12.5px]" data-assistant-plan="">
              {planLines(lastRun).map((line, i) => (
                <p key={i} className={i === 0 ? "font-semibold" : "font-mono text-[12px] text-muted"}>
                  {line}
                </p>
              ))}
            </div>
          </Panel>
        )}
        {report && (
          <Panel title="Execution Result">
            <div className="flex flex-col gap-1 font-mono text-[12px]" data-assistant-report="">
              {reportLines(report).map((line, i) => (
                <p key={i}>{line}</p>
              ))}
            </div>
          </Panel>
        )}
      </PaneBody>
    </section>
  );
}
