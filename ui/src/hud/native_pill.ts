import { useEffect, useRef, useState } from "react";

import type { HudSize } from "../core/types";
import { HUD_WINDOW_SIZES } from "./hud_display";

/** The event by which the native panel says it is cut to a pill (dataset key hudCut). */
export const NATIVE_HUD_CUT_EVENT = "orvix-native-hud-cut";

/** A pill of the native panel: its HUD size and width; its height follows in the size's proportion. */
export interface PanelPill {
  size: HudSize;
  width: number;
}

/** The pill's box: its width, and its height in its size's proportion (as the panel reckons it). */
export function pillBox(pill: PanelPill): { width: number; height: number } {
  const own = HUD_WINDOW_SIZES[pill.size];
  return { width: pill.width, height: Math.round((pill.width * own.height) / own.width) };
}

/** Whether the first pill covers the second: both sit at the panel's bottom centre. */
export function pillCovers(outer: PanelPill, inner: PanelPill): boolean {
  const a = pillBox(outer);
  const b = pillBox(inner);
  return a.width >= b.width && a.height >= b.height;
}

/** Where a pill of this box sits in the panel's page: its bottom centre, on whole pixels. */
export function pillPlace(viewport: { width: number; height: number }, box: { width: number; height: number }) {
  return { left: Math.floor((viewport.width - box.width) / 2), top: viewport.height - box.height };
}

interface Cut {
  show: number;
  size: string;
  width: number;
}

/** The pill the panel says it is cut to ("show:size:width"); null when it has said none. */
export function readCut(value: string | undefined): Cut | null {
  const [show, size, width] = (value ?? "").split(":");
  const cut = { show: Number(show), size: size ?? "", width: Number(width) };
  return Number.isSafeInteger(cut.show) && cut.show > 0 && Number.isFinite(cut.width) && cut.width > 0 ? cut : null;
}

/**
 * The pill the page draws in the native panel, and what it tells the panel of it. The panel is
 * as large as the largest pill and shows only the pill (where the screen shows no transparency,
 * it is cut to the pill's shape): so a pill that grows is drawn at once and the panel cut to it
 * once it is drawn ("painted"), and a pill that shrinks on the screen is drawn only once the
 * panel has been cut to it ("fit", then the panel's word): the panel never shows a part of
 * itself the page has not drawn. Before a show is on the screen the page draws what it wants,
 * and the panel comes up cut to the pill the page says it drew.
 */
export function useNativePill(options: {
  active: boolean;
  visible: boolean;
  /** The panel's current show. */
  show: number | null;
  /** The show whose content the view holds. */
  answered: number | null;
  size: HudSize;
  /** The width the pill wants; null: its size's own. */
  wanted: number | null;
}): PanelPill {
  const { active, visible, show, answered, size, wanted } = options;
  const target: PanelPill = { size, width: wanted ?? HUD_WINDOW_SIZES[size].width };
  const [reported, setReported] = useState<(PanelPill & { show: number }) | null>(null);
  const [cut, setCut] = useState<Cut | null>(null);
  const asked = useRef("");

  useEffect(() => {
    if (!active) return;
    const onCut = () => setCut(readCut(document.documentElement.dataset.hudCut));
    window.addEventListener(NATIVE_HUD_CUT_EVENT, onCut);
    return () => window.removeEventListener(NATIVE_HUD_CUT_EVENT, onCut);
  }, [active]);

  const onScreen = active && visible && show !== null && reported !== null && reported.show === show;
  const shrinks = onScreen && !pillCovers(target, reported);
  const cutToTarget =
    cut !== null && cut.show === show && cut.size === target.size && cut.width === target.width;
  const drawn: PanelPill = shrinks && !cutToTarget ? { size: reported.size, width: reported.width } : target;

  const key = `${show}:${target.size}:${target.width}`;
  useEffect(() => {
    if (!shrinks || show === null || asked.current === key) return;
    asked.current = key;
    window.__ORVIX_NATIVE_HUD__?.fit?.(show, target);
    // target follows key
  }, [shrinks, show, key]);

  // Once a frame with the show's content and its pill is drawn (a frame after the one that holds
  // it), its text set in the page's fonts rather than a stand-in while they still load.
  useEffect(() => {
    if (!active || !visible || show === null || answered !== show) return;
    if (reported && reported.show === show && reported.size === drawn.size && reported.width === drawn.width) return;
    let ended = false;
    let frame = 0;
    const report = () => {
      if (ended) return;
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => {
          setReported({ show, ...drawn });
          window.__ORVIX_NATIVE_HUD__?.painted?.(show, drawn);
        });
      });
    };
    const fonts = document.fonts;
    if (fonts?.status === "loading") fonts.ready.then(report, report);
    else report();
    return () => {
      ended = true;
      cancelAnimationFrame(frame);
    };
    // drawn follows its size and width
  }, [active, visible, show, answered, drawn.size, drawn.width, reported]);

  return drawn;
}
