import logo from "../assets/orvix-logo.svg";
import { StatusBadge } from "../components/StatusBadge";
import { sidebarEntries } from "../navigation";
import { SidebarLink } from "./SidebarLink";
import { startWindowDrag } from "./window_drag";

export interface SidebarProps {
  /** The Diagnostics entry shows "Action Needed" while a permission is missing. */
  permissionsNeedAction: boolean;
}

/** The sidebar: the app's name and logo, the navigation entries, the year line. */
export function Sidebar({ permissionsNeedAction }: SidebarProps) {
  const year = new Date().getFullYear();
  return (
    <aside className="surface-sidebar flex w-sidebar shrink-0 flex-col border-r border-hairline" data-sidebar="">
      <div
        className="flex select-none items-center gap-3 px-5 pb-4 pt-4"
        data-drag-region=""
        onMouseDown={startWindowDrag}
      >
        <img src={logo} alt="Orvix logo" width={64} height={64} className="size-16 shrink-0" draggable={false} />
        <span className="text-[13px] font-semibold">Orvix</span>
      </div>
      <nav aria-label="Sections" className="flex flex-1 flex-col gap-0.5 overflow-y-auto px-3 pb-3">
        {sidebarEntries().map((entry) => (
          <SidebarLink
            key={entry.key}
            entry={entry}
            badge={
              entry.key === "diagnostics" && permissionsNeedAction ? (
                <StatusBadge variant="warning">Action Needed</StatusBadge>
              ) : undefined
            }
          />
        ))}
      </nav>
      <div className="mx-5 border-t border-hairline py-3 text-[11px] text-muted">
        © {year} Orvix
      </div>
    </aside>
  );
}
