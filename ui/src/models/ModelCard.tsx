import { Check, Download, Info, RotateCw, Trash2 } from "lucide-react";
import type { KeyboardEvent, MouseEvent } from "react";

import { Button } from "../components/Button";
import { PathText } from "../components/PathText";
import { ProgressBar } from "../components/ProgressBar";
import { StatusBadge } from "../components/StatusBadge";
import { cn } from "../lib/cn";
import { notesBesideName } from "../lib/model_notes";
import { canDeleteModel, PROVIDER_LABELS, ratingDots, type JobView, type ModelEntry } from "./models_model";

export interface ModelCardProps {
  model: ModelEntry;
  activeModelId: string;
  job: JobView | undefined;
  error: string | undefined;
  providerBusy: boolean;
  expanded: boolean;
  managedPath: string;
  /** Why this model cannot be installed on this computer; it then offers no download. */
  unavailableReason?: string | null;
  onSelect(model: ModelEntry): void;
  onInstall(model: ModelEntry): void;
  onDelete(model: ModelEntry): void;
  onToggleSetup(model: ModelEntry): void;
}

function Dots({ label, rating }: { label: string; rating: unknown }) {
  const filled = ratingDots(rating);
  return (
    <span className="flex items-center gap-1.5 text-[11.5px] text-muted" aria-label={`${label} ${filled} of 5`}>
      {label}
      <span className="flex gap-[3px]" aria-hidden>
        {[0, 1, 2, 3, 4].map((i) => (
          <span key={i} className={cn("size-[7px] rounded-full", i < filled ? "bg-brand" : "bg-selected")} />
        ))}
      </span>
    </span>
  );
}

/** One speech model: what it is, whether it is here, its install and the actions on it. */
export function ModelCard({
  model,
  activeModelId,
  job,
  error,
  providerBusy,
  expanded,
  managedPath,
  unavailableReason = null,
  onSelect,
  onInstall,
  onDelete,
  onToggleSetup,
}: ModelCardProps) {
  const active = model.installed && model.id === activeModelId;
  const unavailable = !model.installed && Boolean(unavailableReason);
  const qwenMissing = model.providerId === "qwen" && !model.installed && !unavailable;
  const installing = job !== undefined;
  const offersDownload = !model.installed && !installing && model.installSource !== "external" && !unavailable;
  const selectable = model.installed;
  const inner = (handler: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    handler();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (!selectable || event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onSelect(model);
    }
  };
  const deletable = canDeleteModel(model, activeModelId) && !providerBusy;
  const notes = notesBesideName(model.displayName, model.notes);
  return (
    <div
      // Only an installed model can be chosen. A model that is not here is a plain group rather
      // than a disabled button, so that its own download and setup buttons stay usable.
      role={selectable ? "button" : "group"}
      tabIndex={selectable ? 0 : -1}
      data-disabled={!selectable || undefined}
      aria-pressed={selectable ? active : undefined}
      aria-label={model.displayName}
      data-model-id={model.id}
      data-active={active || undefined}
      onClick={selectable ? () => onSelect(model) : undefined}
      onKeyDown={onKeyDown}
      className={cn(
        "surface-card relative overflow-hidden rounded-card border px-row-x py-3 text-left outline-none",
        "transition-[border-color,background-color] duration-[var(--dur)] motion-safe-transition",
        "focus-visible:ring-2 focus-visible:ring-brand-soft",
        active ? "border-brand bg-brand-soft ring-1 ring-brand/40" : "border-border",
        selectable && !active && "cursor-pointer hover:border-hairline hover:bg-hover",
      )}
    >
      {active && <span className="absolute inset-y-0 left-0 w-[3px] bg-brand" aria-hidden />}
      <div className="flex items-start justify-between gap-3">
        <div className="flex min-w-0 flex-1 flex-wrap items-center gap-x-2 gap-y-1">
          <span className="min-w-0 break-words text-[13px] font-semibold">{model.displayName}</span>
          {model.sizeLabel && (
            <span className="shrink-0 rounded-full bg-selected px-1.5 py-px text-[10.5px] font-medium text-muted">
              {model.sizeLabel}
            </span>
          )}
          {/* A model that cannot be had here drops its notes: they invite its setup. */}
          {notes && !unavailable && <span className="min-w-0 truncate text-[12px] text-muted">{notes}</span>}
        </div>
        <div className="flex shrink-0 items-center gap-1.5">
          <span className="rounded-full border border-hairline px-1.5 py-px text-[10.5px] text-muted">
            {PROVIDER_LABELS[model.providerId]}
          </span>
          {active && (
            <StatusBadge variant="default">
              <Check aria-hidden />
              Active
            </StatusBadge>
          )}
          {qwenMissing && <StatusBadge variant="warning">Managed runtime needed</StatusBadge>}
          {unavailable && (
            <StatusBadge variant="secondary" data-model-unavailable="">
              Not available here
            </StatusBadge>
          )}
          {model.installed && model.installSource === "bundled" && <StatusBadge variant="outline">Bundled</StatusBadge>}
          {offersDownload && !error && (
            <Button
              variant="outline"
              size="icon-sm"
              aria-label={`Download ${model.displayName}`}
              title="Download"
              onClick={inner(() => onInstall(model))}
            >
              <Download aria-hidden />
            </Button>
          )}
          {offersDownload && error && (
            <Button
              variant="outline"
              size="sm"
              title={`Download ${model.displayName} again`}
              onClick={inner(() => onInstall(model))}
            >
              <RotateCw aria-hidden />
              Try again
            </Button>
          )}
          {deletable && (
            <Button
              variant="ghost"
              size="icon-sm"
              className="text-muted hover:text-destructive"
              aria-label={model.providerId === "qwen" ? `Delete ${model.displayName} cache` : `Delete ${model.displayName}`}
              title="Delete"
              onClick={inner(() => onDelete(model))}
            >
              <Trash2 aria-hidden />
            </Button>
          )}
          {qwenMissing && (
            <Button variant="ghost" size="sm" onClick={inner(() => onToggleSetup(model))} aria-expanded={expanded}>
              {expanded ? "Hide details" : "View setup"}
            </Button>
          )}
        </div>
      </div>
      {installing && (
        <div className="mt-2.5 flex flex-col gap-1.5 rounded-control border border-hairline bg-panel-muted px-2.5 py-2" data-model-job="">
          <span className="text-[12px]">{job.message || "Downloading…"}</span>
          <ProgressBar value={job.progress} height={6} aria-label={`${model.displayName} install progress`} />
        </div>
      )}
      {unavailable && (
        <p
          className="mt-2.5 flex items-start gap-2 rounded-control border border-hairline bg-panel-muted px-2.5 py-1.5 text-[12px] leading-snug text-muted"
          data-model-unavailable-reason=""
        >
          <Info className="mt-px size-3.5 shrink-0" aria-hidden />
          <span>{unavailableReason}</span>
        </p>
      )}
      {!installing && !unavailable && error && (
        <p
          className="mt-2.5 rounded-control border border-destructive/40 bg-destructive-soft px-2.5 py-1.5 text-[12px] text-destructive"
          data-model-error=""
        >
          {error}
        </p>
      )}
      {qwenMissing && expanded && (
        <div className="mt-2.5 flex flex-col gap-2 rounded-control border border-hairline bg-panel-muted px-3 py-2.5 text-[12px]">
          <p>Orvix downloads and manages the Qwen runtime automatically. You do not need a separate Python setup.</p>
          <p className="flex gap-2">
            <span className="font-semibold">Managed path</span>
            <PathText className="min-w-0 text-[11.5px] text-muted" path={managedPath} />
          </p>
          <p className="text-muted">
            Internet required once. The runtime and model live inside Application Support and stay out of the DMG.
          </p>
          <div>
            <Button size="sm" disabled={installing} onClick={inner(() => onInstall(model))}>
              Install in Orvix
            </Button>
          </div>
        </div>
      )}
      <div className="mt-2.5 flex items-center gap-4">
        <Dots label="Speed" rating={model.speedRating} />
        <Dots label="Accuracy" rating={model.accuracyRating} />
      </div>
    </div>
  );
}
