import { TriangleAlert } from "lucide-react";

import { BindingKeycaps } from "../components/BindingKeycaps";
import { Keycaps } from "../components/Keycaps";
import { cn } from "../lib/cn";
import { cannotPressText, replacesText, type ShortcutView } from "./pressable";

export interface PressableShortcutProps {
  view: ShortcutView;
  /** Shown without a stored shortcut. */
  emptyLabel: string;
  size?: "compact" | "regular";
  className?: string;
}

/** A shortcut as the user presses it here, or the notice that this keyboard cannot press it. */
export function PressableShortcut({ view, emptyLabel, size = "compact", className }: PressableShortcutProps) {
  if (view.kind === "none") return <Keycaps labels={[]} emptyLabel={emptyLabel} className={className} />;
  if (view.kind === "unpressable") {
    return (
      <span className={cn("inline-flex items-center gap-1.5 text-[12px] font-medium text-warning", className)} data-cannot-press="">
        <TriangleAlert aria-hidden className="size-3.5 shrink-0" />
        {cannotPressText(view.stored)}
      </span>
    );
  }
  return (
    <span className={cn("inline-flex flex-col items-start gap-1", className)}>
      <BindingKeycaps binding={view.binding} size={size} />
      {view.replaces && (
        <span className="text-[11.5px] leading-snug text-muted" data-replaces="">
          {replacesText(view.replaces)}
        </span>
      )}
    </span>
  );
}
