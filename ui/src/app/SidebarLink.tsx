import type { ReactNode } from "react";
import { NavLink } from "react-router-dom";

import { cn } from "../lib/cn";
import type { NavigationEntry } from "../navigation";
import { NAV_ICONS } from "./nav_icons";

export interface SidebarLinkProps {
  entry: NavigationEntry;
  badge?: ReactNode;
}

/** One navigation entry of the sidebar: icon, label and an optional badge at the right. */
export function SidebarLink({ entry, badge }: SidebarLinkProps) {
  const Icon = NAV_ICONS[entry.icon];
  return (
    <NavLink
      to={entry.path}
      data-nav-key={entry.key}
      className={({ isActive }) =>
        cn(
          "group flex h-[30px] items-center gap-2.5 rounded-[7px] px-2.5 text-[13px] outline-none",
          "transition-colors duration-[var(--dur-fast)] motion-safe-transition focus-visible:ring-2 focus-visible:ring-brand",
          isActive ? "bg-selected font-medium text-fg" : "text-fg/85 hover:bg-hover",
        )
      }
    >
      {({ isActive }) => (
        <>
          <Icon
            className={cn("size-4 shrink-0", isActive ? "text-brand" : "text-muted group-hover:text-fg")}
            strokeWidth={1.8}
            aria-hidden
          />
          <span className="min-w-0 flex-1 truncate">{entry.label}</span>
          {badge}
        </>
      )}
    </NavLink>
  );
}
