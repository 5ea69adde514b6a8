import { HUD_MAX_WIDTH, type HudMetrics } from "./hud_display";

/** The widest a pill grows for a long message: as far as a corner resize goes, in whole px. */
export const HUD_MAX_GROWN_WIDTH = Math.floor(HUD_MAX_WIDTH);
/** Line height of an error message, in ems. */
export const HUD_MESSAGE_LINE_HEIGHT = 1.1;
/**
 * The smallest size a long message is set in, as a share of the sublabel's size: a readable one
 * where the pill can grow instead (the native panel), a smaller one where it cannot.
 */
const HUD_MESSAGE_MIN_SCALE = 0.85;
const HUD_MESSAGE_MIN_SCALE_FIXED_PILL = 0.66;

/** The smallest of the sizes a message is tried at (the sublabel's size down in half pixels). */
export function hudMessageFloor(fontSize: number, pillCanGrow = true): number {
  const scale = pillCanGrow ? HUD_MESSAGE_MIN_SCALE : HUD_MESSAGE_MIN_SCALE_FIXED_PILL;
  return Math.ceil(fontSize * scale * 2) / 2;
}
const BORDER = 1;
const WIDTH_STEP = 2;

/** The room inside an error pill of this size: the message's width, and its height under the label. */
export function errorMessageRoom(metrics: HudMetrics, width: number, height: number) {
  return {
    width: Math.max(1, width - 2 * BORDER - 2 * metrics.paddingX - metrics.errorBox - metrics.gap),
    height: Math.max(1, height - 2 * BORDER - 2 * metrics.paddingY - metrics.labelFont * HUD_MESSAGE_LINE_HEIGHT),
  };
}

/** How many lines of this height the room's height holds, as the message counts them. */
export function linesInRoom(roomHeight: number, lineHeight: number): number {
  return Math.max(1, Math.floor(roomHeight / lineHeight + 0.01));
}

/**
 * The narrowest pill (its height in the size's proportion) whose room holds the message at its
 * smallest size, in whole lines of `lineHeight`; null when the size's own pill does, the widest
 * when none does. `messageHeight` lays the message out at a width and gives its height.
 */
export function errorPillWidth(
  messageHeight: (width: number) => number,
  metrics: HudMetrics,
  base: { width: number; height: number },
  lineHeight: number,
): number | null {
  const fits = (width: number) => {
    const room = errorMessageRoom(metrics, width, Math.round((width * base.height) / base.width));
    return messageHeight(room.width) <= linesInRoom(room.height, lineHeight) * lineHeight + 0.5;
  };
  if (fits(base.width)) return null;
  // A wider pill is taller too, and its message takes no more lines: the first width that fits
  // is found by halving the steps between the size's own and the widest.
  let low = 0;
  let high = Math.ceil((HUD_MAX_GROWN_WIDTH - base.width) / WIDTH_STEP);
  const at = (step: number) => Math.min(HUD_MAX_GROWN_WIDTH, base.width + step * WIDTH_STEP);
  if (!fits(at(high))) return HUD_MAX_GROWN_WIDTH;
  while (high - low > 1) {
    const middle = Math.floor((low + high) / 2);
    if (fits(at(middle))) high = middle;
    else low = middle;
  }
  return at(high);
}

/** The narrowest pill for the message as the page lays it out now (see errorPillWidth). */
export function measureErrorPillWidth(
  text: string,
  metrics: HudMetrics,
  base: { width: number; height: number },
): number | null {
  const fontSize = hudMessageFloor(metrics.sublabelFont);
  const probe = document.createElement("span");
  probe.setAttribute("aria-hidden", "true");
  Object.assign(probe.style, {
    position: "fixed",
    left: "-10000px",
    top: "0",
    visibility: "hidden",
    display: "block",
    fontSize: `${fontSize}px`,
    lineHeight: String(HUD_MESSAGE_LINE_HEIGHT),
    overflowWrap: "anywhere",
    whiteSpace: "normal",
  });
  probe.textContent = text;
  document.body.appendChild(probe);
  try {
    return errorPillWidth(
      (width) => {
        probe.style.width = `${width}px`;
        return probe.getBoundingClientRect().height;
      },
      metrics,
      base,
      fontSize * HUD_MESSAGE_LINE_HEIGHT,
    );
  } finally {
    probe.remove();
  }
}

/** A long message with every letter, digit and common sign, to lay out and draw ahead of the first error. */
export const ERROR_SAMPLE =
  "Whisper could not transcribe the recording: whisper-cli was stopped by signal 9 (Killed). " +
  "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 ,.:;!?'\"()[]-_/";

/** Every size and weight an error's text may take: its label's, and its message's down to the floor. */
export function errorTextSizes(metrics: HudMetrics): { size: number; weight: string }[] {
  const sizes = [{ size: metrics.labelFont, weight: "500" }];
  for (let size = metrics.sublabelFont; size >= hudMessageFloor(metrics.sublabelFont); size -= 0.5) {
    sizes.push({ size, weight: "400" });
  }
  return sizes;
}

/**
 * Lays a sample message out once at every size a message may take, and measures it as a long
 * message is: the first error the HUD shows then finds the text's shaping and layout done before.
 */
export function warmUpErrorLayout(metrics: HudMetrics, base: { width: number; height: number }): void {
  const holder = document.createElement("div");
  holder.setAttribute("aria-hidden", "true");
  Object.assign(holder.style, { position: "fixed", left: "-10000px", top: "0", visibility: "hidden" });
  for (const { size, weight } of errorTextSizes(metrics)) {
    const line = document.createElement("span");
    Object.assign(line.style, { display: "block", fontSize: `${size}px`, fontWeight: weight });
    line.textContent = ERROR_SAMPLE;
    holder.appendChild(line);
  }
  document.body.appendChild(holder);
  try {
    holder.getBoundingClientRect();
    measureErrorPillWidth(ERROR_SAMPLE, metrics, base);
  } finally {
    holder.remove();
  }
}
