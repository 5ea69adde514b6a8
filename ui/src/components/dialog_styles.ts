// The look both dialog kinds share.
export const DIALOG_OVERLAY =
  "fixed inset-0 z-40 bg-overlay backdrop-blur-md data-[state=open]:animate-[orvix-fade-in_var(--dur)_ease-out] motion-safe-animation";
export const DIALOG_CONTENT =
  "fixed left-1/2 top-1/2 z-50 w-[calc(100vw-48px)] -translate-x-1/2 -translate-y-1/2 rounded-[14px] border border-border " +
  "bg-panel-strong p-5 text-fg shadow-[0_24px_60px_var(--shadow-color)] outline-none " +
  "data-[state=open]:animate-[orvix-dialog-in_var(--dur)_cubic-bezier(0.165,0.84,0.44,1)] motion-safe-animation";
export const DIALOG_TITLE = "text-[15px] font-semibold leading-tight";
export const DIALOG_DESCRIPTION = "mt-1.5 text-[12.5px] leading-snug text-muted";
