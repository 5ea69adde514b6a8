import { X } from "lucide-react";
import { Dialog as DialogPrimitive, VisuallyHidden } from "radix-ui";
import type { ReactNode } from "react";

import { cn } from "../lib/cn";
import { Button } from "./Button";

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
      <DialogPrimitive.Title className="text-[15px] font-semibold leading-tight">{title}</DialogPrimitive.Title>
      {description ? (
        <DialogPrimitive.Description className="mt-1 text-[12.5px] leading-snug text-muted">
          {description}
        </DialogPrimitive.Description>
      ) : (
        <DialogPrimitive.Description className="sr-only">{title}</DialogPrimitive.Description>
      )}
    </>
  );
  return (
    <DialogPrimitive.Root open={open} onOpenChange={onOpenChange}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-overlay backdrop-blur-md data-[state=open]:animate-[orvix-fade-in_var(--dur)_ease-out] motion-safe-animation" />
        <DialogPrimitive.Content
          onEscapeKeyDown={block}
          onPointerDownOutside={block}
          onInteractOutside={block}
          style={{ maxWidth }}
          className={cn(
            "fixed left-1/2 top-1/2 z-50 w-[calc(100vw-48px)] -translate-x-1/2 -translate-y-1/2",
            "rounded-[14px] border border-border bg-panel-strong p-5 text-fg shadow-[0_24px_60px_var(--shadow-color)]",
            "outline-none data-[state=open]:animate-[orvix-dialog-in_var(--dur)_cubic-bezier(0.165,0.84,0.44,1)] motion-safe-animation",
            className,
          )}
        >
          {hideHeader ? <VisuallyHidden.Root>{header}</VisuallyHidden.Root> : <div className="pr-8">{header}</div>}
          {dismissible && (
            <DialogPrimitive.Close asChild>
              <Button variant="ghost" size="icon-sm" className="absolute right-3 top-3 text-muted" aria-label="Close">
                <X aria-hidden />
              </Button>
            </DialogPrimitive.Close>
          )}
          {children && <div className={cn(!hideHeader && "mt-4")}>{children}</div>}
          {footer && <div className="mt-5 flex items-center justify-end gap-2">{footer}</div>}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
