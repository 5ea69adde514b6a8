import { usePane, usePaneAccessorySlot } from "./PaneContext";
import { startWindowDrag } from "./window_drag";

/** The pane's header: title, subtitle and the screen's right accessory; a window drag region. */
export function PaneHeader() {
  const { title, subtitle, rightAccessory } = usePane();
  const setSlot = usePaneAccessorySlot();
  return (
    <header
      className="surface-header flex min-h-16 shrink-0 select-none items-center justify-between gap-4 border-b border-hairline px-pane-x py-3"
      data-drag-region=""
      data-pane-header=""
      onMouseDown={startWindowDrag}
    >
      <div className="flex min-w-0 flex-col gap-0.5">
        <h1 className="truncate text-[17px] font-semibold leading-tight">{title}</h1>
        {subtitle && <p className="truncate text-[12px] text-muted">{subtitle}</p>}
      </div>
      <div
        ref={setSlot}
        className="flex shrink-0 items-center gap-2 empty:hidden"
        data-no-window-drag=""
        data-pane-accessory=""
      >
        {rightAccessory}
      </div>
    </header>
  );
}
