import { Check } from "lucide-react";
import type { ReactNode } from "react";

import { ProgressBar } from "../components/ProgressBar";
import { cn } from "../lib/cn";
import { stepCounterText, stepLabel, stepNumber, stepProgressPercent, WIZARD_STEPS, type WizardStepId } from "./wizard_model";

export interface WizardStepCardProps {
  step: WizardStepId;
  title: ReactNode;
  description?: ReactNode;
  badge?: ReactNode;
  children?: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  leading?: ReactNode;
  trailing?: ReactNode;
}

/** One step of the wizard: its place among the five, its title, body, hint, error and buttons. */
export function WizardStepCard({ step, title, description, badge, children, hint, error, leading, trailing }: WizardStepCardProps) {
  const position = stepNumber(step);
  return (
    <div className="flex flex-col" data-wizard-card="" data-step={step}>
      <div className="flex items-baseline justify-between gap-4">
        <h2 className="text-[1.4rem] font-semibold leading-tight tracking-[-0.01em]">Setup Wizard</h2>
        <div className="flex shrink-0 items-baseline gap-2 text-[12px]">
          <span className="tabular-nums text-muted" data-step-counter="">
            {stepCounterText(step)}
          </span>
          <span aria-hidden className="text-subtle">
            ·
          </span>
          <span className="font-medium" data-step-label="">
            {stepLabel(step)}
          </span>
        </div>
      </div>
      <ProgressBar value={stepProgressPercent(step)} height={6} className="mt-3" aria-label="Setup progress" />
      <ol className="mt-2.5 grid grid-cols-5 gap-2 text-[11px] leading-tight" aria-label="Setup steps">
        {WIZARD_STEPS.map((item, index) => {
          const done = index + 1 < position;
          const current = index + 1 === position;
          return (
            <li
              key={item.id}
              aria-current={current ? "step" : undefined}
              className={cn("flex min-w-0 items-center gap-1", done ? "text-muted" : current ? "font-semibold text-fg" : "text-subtle")}
            >
              {done ? (
                <Check className="size-3 shrink-0 text-success" aria-label="done" />
              ) : (
                <span aria-hidden className={cn("size-1.5 shrink-0 rounded-full", current ? "bg-brand" : "bg-switch-off")} />
              )}
              <span className="truncate">{item.label}</span>
            </li>
          );
        })}
      </ol>

      <div className="mt-5 flex items-start justify-between gap-4 border-t border-hairline pt-5">
        <div className="flex min-w-0 flex-col gap-1">
          <h3 className="text-[16px] font-semibold leading-tight" data-step-title="">
            {title}
          </h3>
          {description && <p className="text-[13px] leading-snug text-muted">{description}</p>}
        </div>
        {badge && <div className="shrink-0 pt-0.5">{badge}</div>}
      </div>

      {children && <div className="mt-4 flex flex-col gap-3">{children}</div>}
      {hint && (
        <div className="mt-4 border-t border-hairline pt-3 text-[12px] leading-snug text-muted" data-step-hint="">
          {hint}
        </div>
      )}
      {error && (
        <p className="mt-3 text-[12.5px] leading-snug text-destructive" role="alert" data-step-error="">
          {error}
        </p>
      )}
      <div className="mt-6 flex items-center justify-between gap-3">
        <div className="flex items-center gap-2">{leading}</div>
        <div className="flex items-center gap-2">{trailing}</div>
      </div>
    </div>
  );
}
