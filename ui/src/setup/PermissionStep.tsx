import { useEffect, useRef } from "react";

import { Button } from "../components/Button";
import { StatusBadge } from "../components/StatusBadge";
import type { PermissionKind } from "../core/types";
import { WizardStepCard } from "./WizardStepCard";
import { PERMISSION_STEPS } from "./wizard_model";

export interface PermissionStepProps {
  kind: PermissionKind;
  /** On a Mac the system settings have a pane for each permission; elsewhere nothing opens. */
  mac: boolean;
  granted: boolean;
  inProgress: boolean;
  error: string | null;
  onRefresh(): void;
  onRequest(): void;
  onOpenSettings(): void;
}

const OPEN_LABELS: Record<PermissionKind, string> = {
  microphone: "Open Microphone",
  accessibility: "Open Accessibility",
  inputMonitoring: "Open Input Monitoring",
};

/** The microphone, accessibility and input monitoring steps. */
export function PermissionStep({ kind, mac, granted, inProgress, error, onRefresh, onRequest, onOpenSettings }: PermissionStepProps) {
  const { title, description } = PERMISSION_STEPS[kind];
  // Only the microphone has a prompt of its own; the others are switched on in the settings,
  // which only a Mac has: elsewhere the button would do nothing and is left out.
  const requests = kind === "microphone" && !granted;
  const opens = !requests && mac;
  const inputMonitoring = kind === "inputMonitoring";
  // The step's own action takes the focus, so that Enter does what the step asks.
  const action = useRef<HTMLButtonElement>(null);
  const refresh = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    (action.current ?? refresh.current)?.focus();
  }, []);
  return (
    <WizardStepCard
      step={kind}
      title={title}
      description={description}
      badge={granted ? <StatusBadge variant="success">Granted</StatusBadge> : <StatusBadge variant="warning">Missing</StatusBadge>}
      hint={
        inputMonitoring && !granted && mac ? (
          <>
            If Orvix is not listed, click + in Input Monitoring and add{" "}
            <code className="rounded-[4px] bg-control px-1 py-px font-mono text-[11.5px] text-fg">/Applications/Orvix.app</code>{" "}
            , then enable it and return here.
          </>
        ) : undefined
      }
      error={error}
      leading={
        <Button ref={refresh} variant="ghost" size="sm" onClick={onRefresh}>
          Refresh Status
        </Button>
      }
      trailing={
        (requests || opens) && (
          <Button
            ref={action}
            variant={granted ? "outline" : "default"}
            disabled={inProgress}
            onClick={requests ? onRequest : onOpenSettings}
          >
            {requests ? "Request" : OPEN_LABELS[kind]}
          </Button>
        )
      }
    >
      {inputMonitoring && (
        <p className="text-[13px] leading-snug">
          {mac
            ? "Open System Settings, enable Orvix, then come back here."
            : "Allow Orvix to read the keyboard, then refresh the status here."}
        </p>
      )}
    </WizardStepCard>
  );
}
