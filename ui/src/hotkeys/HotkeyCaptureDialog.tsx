import { useId } from "react";

import { BindingKeycaps } from "../components/BindingKeycaps";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import type { HotkeyBinding } from "../core/types";
import { bindingLabel, UNASSIGNED } from "../lib/binding_label";
import { cn } from "../lib/cn";
import { canSave, captureMessage, phaseLabel, type CaptureState } from "./capture_state";

export interface HotkeyCaptureDialogProps {
  state: CaptureState | null;
  /** The action's binding as it is pressed now, shown until a combination is captured. */
  currentBinding: HotkeyBinding | null | undefined;
  /** Shown in the field without a current binding; "Unassigned" unless given. */
  currentEmptyLabel?: string;
  /** A line under the field about the current binding, while nothing else is to be said. */
  currentNote?: string | null;
  /** The other action's binding, to tell a shared shortcut. */
  otherBinding: HotkeyBinding | null | undefined;
  onRecord(): void;
  onSave(): void;
  onClose(): void;
}

const FRAMES: Record<CaptureState["phase"], string> = {
  idle: "border-border",
  listening: "border-brand shadow-[0_0_0_3px_var(--brand-soft),0_0_18px_var(--brand-halo)]",
  pending: "border-border",
  saving: "border-border",
  error: "border-destructive",
};

/** The shortcut recorder: the core captures one key combination and the user keeps or drops it. */
export function HotkeyCaptureDialog({
  state,
  currentBinding,
  currentEmptyLabel = UNASSIGNED,
  currentNote = null,
  otherBinding,
  onRecord,
  onSave,
  onClose,
}: HotkeyCaptureDialogProps) {
  const statusId = useId();
  const phase = state?.phase ?? "idle";
  const shown = state?.pendingBinding ?? currentBinding ?? null;
  const label = phaseLabel(phase);
  const shownEmpty = state?.pendingBinding ? UNASSIGNED : currentEmptyLabel;
  const captured = state ? captureMessage(state, otherBinding) : null;
  const note = state && !captured && !state.pendingBinding ? currentNote : null;
  const message = captured ?? note;
  const saving = phase === "saving";
  return (
    <Dialog
      open={state !== null}
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
      title="Set Hotkey"
      description="Press one key combination. Capture stops automatically after it is detected."
      maxWidth={440}
      footer={
        <>
          <Button variant="ghost" disabled={saving} onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={!canSave(state)} onClick={onSave}>
            Save
          </Button>
        </>
      }
    >
      <button
        type="button"
        aria-label="Shortcut recorder"
        aria-describedby={statusId}
        disabled={saving}
        onClick={onRecord}
        data-recorder=""
        data-phase={phase}
        className={cn(
          "flex h-14 w-full items-center justify-between gap-3 rounded-[10px] border bg-control px-4 text-left",
          "transition-[border-color,box-shadow] duration-[var(--dur)] motion-safe-transition hover:bg-control-hover",
          "disabled:cursor-not-allowed disabled:opacity-70",
          FRAMES[phase],
        )}
      >
        <BindingKeycaps binding={shown} emptyLabel={shownEmpty} size="regular" />
        {label && (
          <span
            className={cn("flex shrink-0 items-center gap-1.5 text-[12px] font-medium", phase === "listening" ? "text-brand" : "text-muted")}
            data-phase-label=""
          >
            {phase === "listening" && <span aria-hidden className="size-1.5 animate-pulse rounded-full bg-brand motion-safe-animation" />}
            {label}
          </span>
        )}
      </button>
      <span id={statusId} className="sr-only">
        {`${shown ? bindingLabel(shown) : shownEmpty}${label ? `, ${label}` : ""}`}
      </span>
      <div className="mt-2 min-h-[34px]" aria-live="polite">
        {message && (
          <p
            className={cn("text-[12px] leading-snug", phase === "error" ? "text-destructive" : note ? "text-warning" : "text-muted")}
            data-capture-message=""
          >
            {message}
          </p>
        )}
      </div>
    </Dialog>
  );
}
