import type { HotkeyBinding } from "../core/types";
import { bindingKeycapLabels, UNASSIGNED } from "../lib/binding_label";
import { Keycaps } from "./Keycaps";

export interface BindingKeycapsProps {
  binding: HotkeyBinding | null | undefined;
  /** The text without a binding; "Unassigned" unless given. */
  emptyLabel?: string;
  size?: "compact" | "regular";
  className?: string;
}

/** A hotkey binding as keycaps ("Ctrl" + "Space"), or the empty label as muted text. */
export function BindingKeycaps({ binding, emptyLabel = UNASSIGNED, size = "compact", className }: BindingKeycapsProps) {
  return <Keycaps labels={bindingKeycapLabels(binding)} emptyLabel={emptyLabel} size={size} className={className} />;
}
