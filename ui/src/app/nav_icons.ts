import { Activity, BookOpen, Boxes, Bot, Clock, SlidersHorizontal, type LucideIcon } from "lucide-react";

import type { NavIcon } from "../navigation";

/** The outline icon of each navigation entry. */
export const NAV_ICONS: Readonly<Record<NavIcon, LucideIcon>> = {
  SlidersHorizontal,
  Clock,
  BookOpen,
  Activity,
  Boxes,
  Bot,
};
