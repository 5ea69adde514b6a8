import type { MouseEvent } from "react";

import { cn } from "../lib/cn";
import { startCornerResize, setWindowCursor, type HudCorner } from "./corner_resize";
import { HUD_ASPECT_HEIGHT, HUD_ASPECT_WIDTH, HUD_MAX_WIDTH, HUD_MIN_WIDTH } from "./hud_display";

/** An invisible 32 px square in a bottom corner of the pill that resizes the HUD window. */
export function HudResizeCorner({ corner }: { corner: HudCorner }) {
  const left = corner === "bottom-left";
  return (
    <span
      aria-hidden
      data-no-window-drag=""
      data-hud-corner={corner}
      className={cn(
        "absolute bottom-0 z-10 block size-8",
        left ? "left-0 cursor-nesw-resize" : "right-0 cursor-nwse-resize",
      )}
      onMouseDown={(event: MouseEvent) =>
        startCornerResize(event, {
          aspectWidth: HUD_ASPECT_WIDTH,
          aspectHeight: HUD_ASPECT_HEIGHT,
          corner,
          minWidth: HUD_MIN_WIDTH,
          maxWidth: HUD_MAX_WIDTH,
        })
      }
      // A press on a corner resizes; it must not also act as a click on the pill.
      onClick={(event) => event.stopPropagation()}
      onMouseEnter={() => setWindowCursor(left ? "neswResize" : "nwseResize")}
      onMouseLeave={() => setWindowCursor("default")}
    />
  );
}
