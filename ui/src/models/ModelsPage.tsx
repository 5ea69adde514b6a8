import { useMemo, useState } from "react";

import { Button } from "../components/Button";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { PaneBody } from "../components/PaneBody";
import { PathText } from "../components/PathText";
import { Select } from "../components/Select";
import { StatusPanel } from "../components/StatusPanel";
import type { SttProvider } from "../core/types";
import { cn } from "../lib/cn";
import { platformText, QWEN_UNAVAILABLE_REASON, qwenRuntimeSupported } from "../lib/platform";
import { ModelCard } from "./ModelCard";
import {
  activeProviderOf,
  compareModels,
  fallbackEngine,
  LANGUAGE_OPTIONS,
  managedSetupPresent,
  PROVIDER_LABELS,
  providerSummary,
  repairModel,
  shownLanguage,
  type ModelEntry,
  type ModelsPayload,
  type ProviderFilter,
} from "./models_model";
import { useModelsPage, type ModelsPageState } from "./useModelsPage";

type OpenDialog = { kind: "clear" } | { kind: "repair" } | { kind: "delete"; model: ModelEntry } | null;

const FILTERS: { id: ProviderFilter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "whisper", label: "Whisper" },
  { id: "parakeet", label: "Parakeet" },
  { id: "qwen", label: "Qwen" },
];

const QWEN_DEFAULT_PATH = "~/Library/Application Support/Orvix/Qwen";

function Section({ children }: { children: React.ReactNode }) {
  return <section data-screen="models" aria-label="Models">{children}</section>;
}

function PanelLink({ className, ...props }: React.ComponentProps<typeof Button>) {
  return <Button variant="link" size="sm" className={cn("h-auto px-0 text-[12px]", className)} {...props} />;
}

interface PanelProps {
  payload: ModelsPayload;
  panel: SttProvider;
  active: SttProvider;
  state: ModelsPageState;
  qwenSupported: boolean;
  openDialog(dialog: OpenDialog): void;
}

function ProviderPanel({ payload, panel, active, state, qwenSupported, openDialog }: PanelProps) {
  const label = PROVIDER_LABELS[panel];
  const summary = providerSummary(payload, panel);
  const busy = state.busy(panel);
  const language = shownLanguage(payload, active);
  const languageLocked = Boolean(language?.lockedByModelHint) || state.busy(active);
  const folder = summary?.modelsDir || payload.modelsDir;
  const present = managedSetupPresent(payload, panel);
  const repair = repairModel(payload);
  const fallback = fallbackEngine(payload);
  return (
    <div
      className="surface-group flex items-start justify-between gap-4 rounded-card border border-border px-row-x py-3.5 shadow-[0_1px_2px_var(--shadow-color)]"
      data-models-panel={panel}
    >
      <div className="flex min-w-0 flex-1 flex-col gap-1.5">
        <h2 className="text-[11px] font-semibold uppercase tracking-[0.06em] text-muted">
          {panel === "qwen" ? `Runtime · ${label}` : `Model Storage · ${label}`}
        </h2>
        {panel === "qwen" ? (
          <>
            <p className="text-[13px] font-semibold">
              {summary?.runtime.available ? "Managed runtime ready" : "Managed runtime not installed"}
            </p>
            <p className="text-[12px] text-muted">
              Python: <span className="font-mono text-[11.5px]">{summary?.runtime.binary.path?.trim() || "Not ready"}</span>
            </p>
            <p className="text-[12px] text-muted">
              Model cache:{" "}
              <PathText className="text-[11.5px]" path={summary?.runtime.model.path || summary?.modelsDir || payload.modelsDir} />
            </p>
            {!summary?.runtime.available &&
              (qwenSupported ? (
                <p className="text-[12px] text-warning">
                  Install the managed Qwen runtime from the model row below to enable it inside Orvix.
                </p>
              ) : (
                <p className="text-[12px] text-muted" data-qwen-unavailable="">
                  {QWEN_UNAVAILABLE_REASON}
                </p>
              ))}
            {active === "qwen" && (
              <p className="text-[12px] text-muted">
                Deleting the managed setup will stop Qwen for dictation.
                {fallback ? ` Orvix will switch back to ${fallback}.` : " Install another local engine first if you want a fallback."}
              </p>
            )}
            <div className="flex flex-wrap items-center gap-3">
              <PanelLink onClick={() => state.reveal(panel)}>Reveal</PanelLink>
              <PanelLink disabled={!present} onClick={() => void state.unloadQwen()}>
                Unload Python
              </PanelLink>
              <PanelLink disabled={!repair || busy || !qwenSupported} onClick={() => openDialog({ kind: "repair" })}>
                {present ? "Reinstall setup" : "Repair setup"}
              </PanelLink>
              <PanelLink disabled={!present || busy} onClick={() => openDialog({ kind: "clear" })} className="text-destructive">
                Delete managed setup
              </PanelLink>
            </div>
          </>
        ) : (
          <>
            <p className="text-[12px]">
              <PathText path={folder} data-models-folder="" />
            </p>
            <div className="flex items-center gap-3">
              <PanelLink onClick={() => state.reveal(panel)}>Reveal</PanelLink>
              <PanelLink disabled={busy} onClick={() => openDialog({ kind: "clear" })} className="text-destructive">
                Clear all downloads
              </PanelLink>
            </div>
          </>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <span className="text-[12px] text-muted">Language:</span>
        <Select
          value={language?.code || "auto"}
          options={LANGUAGE_OPTIONS}
          onValueChange={state.setLanguage}
          placeholder="Select language"
          width={200}
          disabled={languageLocked}
          aria-label="Language"
        />
      </div>
    </div>
  );
}

/** The speech models of every engine: download, select, delete, and the engine's folder and runtime. */
export function ModelsPage() {
  const state = useModelsPage();
  const [filter, setFilter] = useState<ProviderFilter>("all");
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const { payload } = state;

  const shown = useMemo(() => {
    if (!payload) return [];
    return payload.models
      .filter((model) => filter === "all" || model.providerId === filter)
      .sort((a, b) => compareModels(a, b, payload.activeModelId));
  }, [payload, filter]);

  if (!payload) {
    return (
      <Section>
        <PaneBody>
          {state.firstLoad ? (
            <StatusPanel group="Status" title="Loading…" text="Waiting for model state from the core." />
          ) : (
            <>
              {state.status && <StatusLine text={state.status} />}
              <StatusPanel group="Status" title="Model status unavailable" text="Could not load model state from the core.">
                <Button variant="outline" size="sm" onClick={() => void state.load()}>
                  Retry
                </Button>
              </StatusPanel>
            </>
          )}
        </PaneBody>
      </Section>
    );
  }

  const active = activeProviderOf(payload);
  const panel: SttProvider = filter === "all" ? active : filter;
  const panelLabel = PROVIDER_LABELS[panel];
  const panelBusy = state.busy(panel);
  const qwenActive = active === "qwen";
  const fallback = fallbackEngine(payload);
  const repair = repairModel(payload);
  const repairName = managedSetupPresent(payload, panel) ? "Reinstall setup" : "Repair setup";
  const qwenSummary = providerSummary(payload, "qwen");
  // Where the managed runtime cannot run, a Qwen install could only fail: its cards say so instead.
  const qwenSupported = qwenRuntimeSupported(platformText(), qwenSummary?.runtime.available === true);
  const managedPath =
    qwenSummary?.runtime.binary.path?.trim() || qwenSummary?.modelsDir.trim() || QWEN_DEFAULT_PATH;
  const deleting = dialog?.kind === "delete" ? dialog.model : null;
  const close = (open: boolean) => !open && setDialog(null);

  return (
    <Section>
      <PaneBody>
        <ProviderPanel
          payload={payload}
          panel={panel}
          active={active}
          state={state}
          qwenSupported={qwenSupported}
          openDialog={setDialog}
        />
        {state.status && <StatusLine text={state.status} />}
        <section className="flex flex-col gap-3" aria-label="Speech Models">
          <div className="flex flex-col gap-0.5 px-1">
            <h2 className="text-[15px] font-semibold">Speech Models</h2>
            <p className="text-[12px] text-muted">
              Active first, then the models most users will want, then lighter or more specialized options.
            </p>
          </div>
          <div className="flex items-center justify-between gap-3 px-1">
            <div className="flex items-center gap-1 rounded-control bg-panel-muted p-0.5" role="group" aria-label="Engine filter">
              {FILTERS.map((option) => (
                <button
                  key={option.id}
                  type="button"
                  aria-pressed={filter === option.id}
                  onClick={() => setFilter(option.id)}
                  className={cn(
                    "h-6 rounded-[5px] px-2.5 text-[12px] font-medium transition-colors",
                    filter === option.id ? "bg-brand text-brand-fg shadow-sm" : "text-muted hover:bg-hover hover:text-fg",
                  )}
                >
                  {option.label}
                </button>
              ))}
            </div>
            <span className="text-[12px] text-muted" data-models-count="">
              {shown.length} models
            </span>
          </div>
          <div className="flex flex-col gap-2.5" data-models-list="">
            {shown.map((model) => (
              <ModelCard
                key={`${model.providerId}:${model.id}`}
                model={model}
                activeModelId={payload.activeModelId}
                job={state.jobs[model.providerId].get(model.id)}
                error={state.errors[model.providerId].get(model.id)}
                providerBusy={state.busy(model.providerId)}
                expanded={expanded === model.id}
                managedPath={managedPath}
                unavailableReason={model.providerId === "qwen" && !qwenSupported ? QWEN_UNAVAILABLE_REASON : null}
                onSelect={state.select}
                onInstall={(m) => void state.install(m)}
                onDelete={(m) => setDialog({ kind: "delete", model: m })}
                onToggleSetup={(m) => setExpanded((current) => (current === m.id ? null : m.id))}
              />
            ))}
          </div>
        </section>
      </PaneBody>

      <ConfirmDialog
        open={dialog?.kind === "clear"}
        onOpenChange={close}
        title={panel === "qwen" ? "Delete managed Qwen setup?" : `Clear all ${panelLabel} downloads?`}
        description={
          panel === "qwen"
            ? "This stops the Qwen Python worker and moves the managed runtime plus model cache to the Trash." +
              (qwenActive
                ? fallback
                  ? ` Orvix will switch the active STT provider to ${fallback}.`
                  : " Qwen is currently active, so install another local engine first if you want a fallback."
                : "")
            : panel === "parakeet"
              ? "This removes downloaded Parakeet models and the Parakeet runtime binary."
              : "This removes downloaded Whisper models, the Whisper binary, and supporting libraries."
        }
        confirmLabel={panel === "qwen" ? "Delete setup" : "Clear"}
        confirmDisabled={panelBusy}
        onConfirm={() => {
          setDialog(null);
          void state.clearDownloads(panel);
        }}
      />
      <ConfirmDialog
        open={dialog?.kind === "repair"}
        onOpenChange={close}
        title={`${repairName}?`}
        description={
          "This stops the current Qwen Python worker, moves the managed runtime and model cache to the Trash, then downloads a fresh managed setup inside Orvix." +
          (qwenActive ? " Orvix will switch Qwen back on when the reinstall finishes." : "")
        }
        confirmLabel={repairName}
        confirmVariant="default"
        confirmDisabled={!repair || state.busy("qwen")}
        onConfirm={() => {
          setDialog(null);
          void state.repairQwen();
        }}
      />
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={close}
        title={deleting?.providerId === "qwen" ? "Delete this Qwen model cache?" : "Delete this model?"}
        description={
          deleting?.providerId === "qwen"
            ? "This only deletes the downloaded Qwen model cache. The managed Python runtime stays installed. Active Qwen cannot be deleted from here."
            : "This only deletes the downloaded model data. Bundled models cannot be removed."
        }
        confirmLabel={deleting?.providerId === "qwen" ? "Delete cache" : "Delete"}
        confirmDisabled={deleting ? state.busy(deleting.providerId) : true}
        onConfirm={() => {
          const model = deleting;
          setDialog(null);
          if (model) state.deleteModel(model);
        }}
      />
    </Section>
  );
}

function StatusLine({ text }: { text: string }) {
  return (
    <p className="rounded-control border border-hairline bg-panel-muted px-3 py-2 text-[12.5px]" role="status" data-models-status="">
      {text}
    </p>
  );
}
