import { Info, LoaderCircle } from "lucide-react";
import { Fragment, useEffect, useRef } from "react";

import { Button } from "../components/Button";
import { ProgressBar } from "../components/ProgressBar";
import { Select } from "../components/Select";
import { MessageLine } from "./MessageLine";
import type { ModelInstall } from "./useModelInstall";
import { WizardStepCard } from "./WizardStepCard";
import { MODEL_CHOICES, QWEN_UNAVAILABLE_REASON, type ModelChoice } from "./wizard_model";

export interface ModelStepProps {
  choice: ModelChoice;
  sizeLabel: string | null;
  qwenSupported: boolean;
  selecting: boolean;
  selectionError: string | null;
  install: ModelInstall;
  onChoose(modelId: string): void;
  onInstall(): void;
}

/** The speech model step: choose one of three models and install it. */
export function ModelStep({ choice, sizeLabel, qwenSupported, selecting, selectionError, install, onChoose, onInstall }: ModelStepProps) {
  const installButton = useRef<HTMLButtonElement>(null);
  const busy = install.installing || selecting || !install.checked;
  // Focused once it can first be pressed: a disabled button takes no focus.
  const focused = useRef(false);
  useEffect(() => {
    if (busy || focused.current) return;
    focused.current = true;
    installButton.current?.focus();
  }, [busy]);
  const options = MODEL_CHOICES.map((c) => ({ id: c.id, label: c.label, disabled: c.provider === "qwen" && !qwenSupported }));
  const errors = [selectionError, install.error].filter(Boolean);
  const silentQwen = install.installing && choice.provider === "qwen" && !install.stage;
  return (
    <WizardStepCard
      step="model"
      title="Install model"
      error={
        errors.length > 0 ? (
          <>
            {errors.map((text, index) => (
              <Fragment key={text}>
                {index > 0 && <br />}
                {text}
              </Fragment>
            ))}
          </>
        ) : undefined
      }
      trailing={
        <Button ref={installButton} disabled={busy} onClick={onInstall} data-install-button="">
          {install.installing && <LoaderCircle className="animate-spin motion-safe-animation" aria-hidden />}
          {install.installing ? "Installing" : "Install"}
        </Button>
      }
    >
      <div className="flex items-center gap-3">
        <Select
          value={choice.id}
          options={options}
          onValueChange={onChoose}
          placeholder="Select speech model"
          disabled={busy}
          width="100%"
          aria-label="Speech model"
          className="h-8 flex-1"
        />
        {sizeLabel && (
          <span className="shrink-0 text-[12px] tabular-nums text-muted" data-size-label="">
            {sizeLabel}
          </span>
        )}
      </div>
      <p className="text-[12.5px] leading-snug text-muted" data-choice-description="">
        {choice.description}
      </p>
      {!qwenSupported && (
        <p className="flex items-start gap-2 rounded-[8px] border border-border bg-panel-muted px-3 py-2 text-[12px] leading-snug text-muted" data-qwen-unavailable="">
          <Info className="mt-px size-3.5 shrink-0" aria-hidden />
          <span>{QWEN_UNAVAILABLE_REASON}</span>
        </p>
      )}
      <MessageLine message={install.message} animating={install.animating} dots={install.dots} />
      {install.installing && (
        <ProgressBar value={install.displayed} height={6} smooth={false} aria-label="Install progress" className="-mt-1" />
      )}
      {silentQwen && (
        <p className="text-[12px] leading-snug text-subtle" data-qwen-silent="">
          Qwen setup reports its steps only as each one finishes; the first can take a few minutes.
        </p>
      )}
    </WizardStepCard>
  );
}
