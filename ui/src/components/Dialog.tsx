import { X } from "lucide-react";
import { Dialog as DialogPrimitive, VisuallyHidden } from "radix-ui";
import type { ReactNode } from "react";

import { cn } from "../lib/cn";
import { Button } from "./Button";
import { DIALOG_CONTENT, DIALOG_DESCRIPTION, DIALOG_OVERLAY, DIALOG_TITLE } from "./dialog_styles";

export interface DialogProps {
  open: boolean;
  onOpenChange?: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  /** Keep the title and description for assistive technology only. */
  hideHeader?: boolean;
  /** Escape, clicks outside and the close button close it (default); false makes it blocking. */
  dismissible?: boolean;
  /** Max width in px; 480 unless given. */
  maxWidth?: number;
  footer?: ReactNode;
  children?: ReactNode;
  className?: string;
}

/** A modal dialog over a dimmed, blurred window (Radix Dialog: focus trap, Escape, labels). */
export function Dialog({
  open,
  onOpenChange,
  title,
  description,
  hideHeader = false,
  dismissible = true,
  maxWidth = 480,
  footer,
  children,
  className,
}: DialogProps) {
  const block = (event: Event) => {
    if (!dismissible) event.preventDefault();
  };
  const header = (
    <>
      <DialogPrimitive.Title className={DIALOG_TITLE}>{title}</DialogPrimitive.Title>
      <DialogPrimitive.Description className={description ? DIALOG_DESCRIPTION : "sr-only"}>
        {description || title}
      </DialogPrimitive.Description>
    </>
  );
  return (
    <DialogPrimitive.Root open={open} onOpenChange={onOpenChange}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className={DIALOG_OVERLAY} />
        <DialogPrimitive.Content
          onEscapeKeyDown={block}
          onPointerDownOutside={block}
          onInteractOutside={block}
          style={{ maxWidth }}
          className={cn(DIALOG_CONTENT, className)}
        >
          {hideHeader ? <VisuallyHidden.Root>{header}</VisuallyHidden.Root> : <div className="pr-8">{header}</div>}
          {children && <div className={cn(!hideHeader && "mt-4")}>{children}</div>}
          {footer && <div className="mt-5 flex items-center justify-end gap-2">{footer}</div>}
          {/* Last, so that opening focuses the dialog's own controls first. */}
          {dismissible && (
            <DialogPrimitive.Close asChild>
              <Button variant="ghost" size="icon-sm" className="absolute right-3 top-3 text-muted" aria-label="Close">
                <X aria-hidden />
              </Button>
            </DialogPrimitive.Close>
          )}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
