// The pane header's state: title, subtitle and an optional right accessory. Screens change it
// through usePane; it returns to the route's defaults whenever the route key changes.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { navEntry, type NavKey } from "../navigation";

export interface PaneState {
  title: string;
  subtitle: string;
  rightAccessory: ReactNode | null;
}

export interface PaneActions {
  setTitle(title: string): void;
  setSubtitle(subtitle: string): void;
  setRightAccessory(accessory: ReactNode | null): void;
  setPane(pane: PaneState): void;
  reset(): void;
}

export type PaneContextValue = PaneState & PaneActions;

const PaneContext = createContext<PaneContextValue | null>(null);
/** The header's element for accessories that screens render through PaneAccessory. */
const PaneSlotContext = createContext<{ slot: HTMLElement | null; setSlot: (slot: HTMLElement | null) => void } | null>(
  null,
);

function defaultsFor(key: NavKey): PaneState {
  const entry = navEntry(key);
  return { title: entry.paneTitle, subtitle: entry.paneSubtitle, rightAccessory: null };
}

export function PaneProvider({ routeKey, children }: { routeKey: NavKey; children: ReactNode }) {
  const [pane, setPaneState] = useState<PaneState>(() => defaultsFor(routeKey));
  const [shownKey, setShownKey] = useState(routeKey);
  // Reset during render so the new route never paints with the old route's header.
  if (shownKey !== routeKey) {
    setShownKey(routeKey);
    setPaneState(defaultsFor(routeKey));
  }

  const setTitle = useCallback((title: string) => setPaneState((p) => ({ ...p, title })), []);
  const setSubtitle = useCallback((subtitle: string) => setPaneState((p) => ({ ...p, subtitle })), []);
  const setRightAccessory = useCallback(
    (rightAccessory: ReactNode | null) => setPaneState((p) => ({ ...p, rightAccessory })),
    [],
  );
  const setPane = useCallback((next: PaneState) => setPaneState(next), []);
  const reset = useCallback(() => setPaneState(defaultsFor(routeKey)), [routeKey]);

  const value = useMemo(
    () => ({ ...pane, setTitle, setSubtitle, setRightAccessory, setPane, reset }),
    [pane, setTitle, setSubtitle, setRightAccessory, setPane, reset],
  );
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  const slotValue = useMemo(() => ({ slot, setSlot }), [slot]);
  return (
    <PaneContext.Provider value={value}>
      <PaneSlotContext.Provider value={slotValue}>{children}</PaneSlotContext.Provider>
    </PaneContext.Provider>
  );
}

export function usePane(): PaneContextValue {
  const value = useContext(PaneContext);
  if (!value) throw new Error("usePane must be used within PaneProvider");
  return value;
}

/** The ref setter for the header's accessory element (the pane header uses it). */
export function usePaneAccessorySlot(): (slot: HTMLElement | null) => void {
  const value = useContext(PaneSlotContext);
  if (!value) throw new Error("usePane must be used within PaneProvider");
  return value.setSlot;
}

/**
 * Renders its children at the right of the pane header for as long as it is mounted: the easy
 * way for a screen to put live controls (a status badge, a Refresh button) in the header.
 */
export function PaneAccessory({ children }: { children: ReactNode }) {
  const value = useContext(PaneSlotContext);
  if (!value) throw new Error("usePane must be used within PaneProvider");
  return value.slot ? createPortal(children, value.slot) : null;
}
