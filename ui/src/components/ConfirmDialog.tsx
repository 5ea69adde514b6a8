import { AlertDialog } from "radix-ui";
import type { ReactNode } from "react";

import { Button, type ButtonVariant } from "./Button";

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  confirmLabel: string;
  confirmVariant?: ButtonVariant;
  confirmDisabled?: boolean;
  cancelLabel?: string;
  onConfirm: () => void;
}

/** A confirmation (Radix AlertDialog) with "Cancel" and a confirm button. */
export function ConfirmDialog({
  open,
  onOpenChange,
  title,
  description,
  confirmLabel,
  confirmVariant = "destructive",
  confirmDisabled,
  cancelLabel = "Cancel",
  onConfirm,
}: ConfirmDialogProps) {
  return (
    <AlertDialog.Root open={open} onOpenChange={onOpenChange}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-40 bg-overlay backdrop-blur-md data-[state=open]:animate-[orvix-fade-in_var(--dur)_ease-out] motion-safe-animation" />
        <AlertDialog.Content className="fixed left-1/2 top-1/2 z-50 w-[calc(100vw-48px)] max-w-[420px] -translate-x-1/2 -translate-y-1/2 rounded-[14px] border border-border bg-panel-strong p-5 text-fg shadow-[0_24px_60px_var(--shadow-color)] outline-none data-[state=open]:animate-[orvix-dialog-in_var(--dur)_cubic-bezier(0.165,0.84,0.44,1)] motion-safe-animation">
          <AlertDialog.Title className="text-[15px] font-semibold leading-tight">{title}</AlertDialog.Title>
          {description ? (
            <AlertDialog.Description className="mt-2 text-[12.5px] leading-snug text-muted">
              {description}
            </AlertDialog.Description>
          ) : (
            <AlertDialog.Description className="sr-only">{title}</AlertDialog.Description>
          )}
          <div className="mt-5 flex items-center justify-end gap-2">
            <AlertDialog.Cancel asChild>
              <Button variant="outline">{cancelLabel}</Button>
            </AlertDialog.Cancel>
            <AlertDialog.Action asChild>
              <Button variant={confirmVariant} disabled={confirmDisabled} onClick={onConfirm}>
                {confirmLabel}
              </Button>
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
