import { EmptyState } from "../components/EmptyState";
import { navEntry, type NavKey } from "../navigation";
import { NAV_ICONS } from "./nav_icons";

/** A quiet pane for a route whose screen has nothing to show yet: its icon, title and subtitle. */
export function ScreenPlaceholder({ screen }: { screen: NavKey }) {
  const entry = navEntry(screen);
  return (
    <section data-screen={screen} className="flex h-full min-h-[280px] items-center justify-center">
      <EmptyState icon={NAV_ICONS[entry.icon]} title={entry.paneTitle} text={entry.paneSubtitle} titleAs="h1" />
    </section>
  );
}
