import { Outlet, useLocation } from "react-router-dom";

import { routeKeyForPath } from "../navigation";
import { PaneHeader } from "./PaneHeader";
import { PaneProvider } from "./PaneContext";
import { SetupWizardSlot } from "./SetupWizardSlot";
import { Sidebar } from "./Sidebar";
import { usePermissionsNeedAction } from "./usePermissionsNeedAction";
import { startWindowDrag } from "./window_drag";

/** The main window's frame: title-bar strip, sidebar, pane header and the routed screen. */
export function AppLayout() {
  const { pathname } = useLocation();
  const routeKey = routeKeyForPath(pathname);
  const needAction = usePermissionsNeedAction();
  return (
    <PaneProvider routeKey={routeKey}>
      <div className="app-frame relative flex h-full flex-col overflow-hidden" data-route-key={routeKey}>
        <div className="titlebar-tint h-titlebar shrink-0" data-titlebar="" aria-hidden />
        <div
          className="absolute right-0 z-10 h-[var(--titlebar-height)]"
          style={{ top: "var(--titlebar-resize-edge)", left: "var(--titlebar-left-inset)" }}
          data-drag-region=""
          onMouseDown={startWindowDrag}
          aria-hidden
        />
        <div className="flex min-h-0 flex-1">
          <Sidebar permissionsNeedAction={needAction} />
          <main className="flex min-w-0 flex-1 flex-col" data-pane="">
            <PaneHeader />
            <div className="pane-scroll min-h-0 flex-1 overflow-y-auto px-pane-x py-pane-y" data-pane-content="">
              <Outlet />
            </div>
          </main>
        </div>
        <SetupWizardSlot />
      </div>
    </PaneProvider>
  );
}
