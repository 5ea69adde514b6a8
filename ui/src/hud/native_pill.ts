import { useEffect, useLayoutEffect, useRef, useState } from "react";

import type { HudSize } from "../core/types";
import { HUD_WINDOW_SIZES } from "./hud_display";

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

/** Where a pill of this box sits in the panel's page: its bottom centre, on whole pixels. */
export function pillPlace(viewport: { width: number; height: number }, box: { width: number; height: number }) {
  return { left: Math.floor((viewport.width - box.width) / 2), top: viewport.height - box.height };
}

/**
 * The colours of a frame's stamp, the number of the pill the frame shows: two pixels in the
 * panel's top-left corner, outside every pill, the number as an opaque colour and then its
 * complement. The panel reads them off each frame it is given and never shows them.
 */
export function frameStampColours(stamp: number): [string, string] {
  const number = stamp & 0xffffff;
  const rgb = (value: number) => `rgb(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255})`;
  return [rgb(number), rgb(number ^ 0xffffff)];
}

function fontsLoading(): boolean {
  return typeof document !== "undefined" && document.fonts?.status === "loading";
}

/**
 * The pill the page draws in the native panel, and what it tells the panel of it. The panel is
 * as large as the largest pill and shows only the pill of each frame: the page numbers every
 * pill of a show it draws (its size and width, once the show's own snapshot is in and its text
 * set in the page's fonts) and stamps the frames with that number, and it tells the panel the
 * number's pill in the same turn as it lays that pill out, before any frame with it is drawn.
 * So the panel cuts every frame to the pill it holds, a pill that grows or shrinks is drawn at
 * once, and a show comes on the screen with the first frame of its own.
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
}): { pill: PanelPill; stamp: number } {
  const { active, visible, show, answered, size, wanted } = options;
  const pill: PanelPill = { size, width: wanted ?? HUD_WINDOW_SIZES[size].width };
  const [, setFontsIn] = useState(0);
  const waiting = fontsLoading();
  const drawn = active && visible && show !== null && answered === show && !waiting ? show : null;

  // Numbered while laid out, so that the number is in the very frames that hold the pill.
  const numbered = useRef({ key: "", stamp: 0 });
  const key = `${drawn}:${pill.size}:${pill.width}`;
  if (drawn !== null && numbered.current.key !== key) numbered.current = { key, stamp: numbered.current.stamp + 1 };
  const stamp = numbered.current.stamp;

  useEffect(() => {
    if (!waiting || !active || !visible) return;
    let live = true;
    const settled = () => {
      if (live) setFontsIn((n) => n + 1);
    };
    document.fonts.ready.then(settled, settled);
    return () => {
      live = false;
    };
  }, [waiting, active, visible, show, answered]);

  // Told once the turn's layout has settled (a pill laid out and at once replaced, such as an
  // error's before its width is measured, never reaches a frame), still before the next frame.
  const latest = useRef<{ show: number; pill: PanelPill; stamp: number } | null>(null);
  latest.current = drawn === null ? null : { show: drawn, pill, stamp };
  const told = useRef(0);
  useLayoutEffect(() => {
    if (drawn === null || told.current === stamp) return;
    queueMicrotask(() => {
      const now = latest.current;
      if (!now || told.current === now.stamp) return;
      told.current = now.stamp;
      window.__ORVIX_NATIVE_HUD__?.painted?.(now.show, { ...now.pill, frame: now.stamp });
    });
  });

  return { pill, stamp };
}
