import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from "react";

import { hasNativeWindow } from "../core/runtime";
import { cn } from "../lib/cn";
import {
  HUD_WINDOW_SIZES,
  hudDisplayState,
  hudMetrics,
  isMissingEngineError,
  permissionKindFromError,
} from "./hud_display";
import { errorMessageRoom, measureErrorPillWidth, warmUpErrorLayout } from "./error_fit";
import { ErrorBadge, ErrorLookWarmUp } from "./ErrorLook";
import { HudMessage } from "./HudMessage";
import { HudResizeCorner } from "./HudResizeCorner";
import { HudWaveform } from "./HudWaveform";
import { frameStampColours, pillBox, pillPlace, useNativePill } from "./native_pill";
import { useHudCore, type HudRequest } from "./useHudCore";
import { afterTwoFrames, useWindowShowPainted } from "./window_painted";

export interface HudViewProps {
  /** Where requests go; the page's core bridge unless given (tests). */
  request?: HudRequest;
}

/** The permission kinds the core's settings request opens. */
const OPENABLE_PERMISSIONS = new Set(["microphone", "accessibility"]);

/** The pill's outer size in px, following it as it changes (the window's in the web-view host). */
function usePillSize(ref: RefObject<HTMLElement | null>, fallback: { width: number; height: number }, active: boolean) {
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || !active) return;
    const read = () => {
      const width = element.offsetWidth;
      const height = element.offsetHeight;
      setSize((old) => (old && old.width === width && old.height === height ? old : { width, height }));
    };
    read();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(read);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref, active]);
  return size && size.width > 0 && size.height > 0 ? size : fallback;
}

/** The page's viewport in CSS pixels, following it as it changes. */
function useViewport(active: boolean) {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight });
  const [viewport, setViewport] = useState(read);
  useEffect(() => {
    if (!active) return;
    const onResize = () =>
      setViewport((old) => {
        const next = read();
        return old.width === next.width && old.height === next.height ? old : next;
      });
    onResize();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [active]);
  return viewport;
}

/**
 * A counter that moves whenever a font finishes loading: text laid out before is measured anew.
 * The page's own font is asked for at once, so that the first message the HUD shows is already
 * set in it.
 */
function useFontEpoch() {
  const [epoch, setEpoch] = useState(0);
  useEffect(() => {
    const fonts = document.fonts;
    if (!fonts || typeof fonts.addEventListener !== "function") return;
    fonts.load(`12px ${getComputedStyle(document.body).fontFamily}`, "Error").catch(() => undefined);
    const onLoaded = () => setEpoch((n) => n + 1);
    fonts.addEventListener("loadingdone", onLoaded);
    return () => fonts.removeEventListener("loadingdone", onLoaded);
  }, []);
  return epoch;
}

/** The HUD page: one rounded dark pill that follows the core's dictation state. */
export function HudView({ request }: HudViewProps) {
  const { view, nativeRuntime, hudVisible, show, answeredShow, summon, send } = useHudCore(request);
  const display = hudDisplayState(view.coreState, view.armingActive, view.errorMessage, view.warmupMessage);
  const nativeIdleLook = nativeRuntime && hudVisible && display.displayState === "idle";
  const pillState = nativeIdleLook ? "arming" : display.displayState;
  const visible = display.visible || nativeIdleLook;
  const metrics = hudMetrics(view.hudSize);
  const browserTab = document.documentElement.getAttribute("data-host") === "browser";
  const listening = view.coreState === "listening";
  const busy = view.coreState === "processing" || view.coreState === "correcting";
  const partial = listening && view.partialText.trim() ? view.partialText : "";

  const onClick = () => {
    if (listening || view.warmupMessage) {
      send("stop_dictation");
      return;
    }
    if (!view.errorMessage) return;
    if (isMissingEngineError(view.errorCode)) {
      send("open_whisper_installer");
      return;
    }
    const kind = permissionKindFromError(view.errorMessage);
    // "speech" names no permission the core can open; a request would only fail.
    if (kind && OPENABLE_PERMISSIONS.has(kind)) send("open_permission_settings", { kind });
  };

  const shadow = nativeRuntime
    ? "inset 0 1px 0 rgb(255 255 255 / 0.08), inset 0 -1px 0 rgb(255 255 255 / 0.03)"
    : "inset 0 1px 0 rgb(255 255 255 / 0.08), 0 16px 30px rgb(0 0 0 / 0.24)";
  const pillStyle = {
    "--hud-dur": display.visible ? "180ms" : "140ms",
    borderRadius: metrics.radius,
    paddingLeft: metrics.paddingX,
    paddingRight: metrics.paddingX,
    paddingTop: metrics.paddingY,
    // The error's two lines take the room of the bottom padding's extra.
    paddingBottom: pillState === "error" ? metrics.paddingY : metrics.paddingBottom,
    boxShadow: shadow,
    cursor: busy ? "default" : "pointer",
  } as CSSProperties;

  const windowSize = HUD_WINDOW_SIZES[view.hudSize];
  const waveHeight = metrics.waveformHeight + (partial ? 0 : 5);
  // An error is shown whole for as long as it stays up: set smaller down to a readable floor,
  // and where that is not enough the native panel's pill grows (in the HUD's proportion) until
  // it fits.
  const errorShown = pillState === "error";
  const fontEpoch = useFontEpoch();
  const errorText = errorShown ? display.sublabel : "";
  const [wantedWidth, setWantedWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const grows = nativeRuntime && hudVisible && errorText !== "";
    setWantedWidth(grows ? measureErrorPillWidth(errorText, metrics, windowSize) : null);
    // metrics and windowSize follow hudSize.
  }, [nativeRuntime, hudVisible, errorText, view.hudSize, fontEpoch]);
  // The native panel shows each frame cut to the pill it holds, and a show once a frame holds
  // its first snapshot; the pill sits at the bottom centre of the panel.
  const nativePill = useNativePill({
    active: nativeRuntime,
    visible: hudVisible,
    show,
    answered: answeredShow,
    size: view.hudSize,
    wanted: wantedWidth,
  });
  useWindowShowPainted(!nativeRuntime, answeredShow);
  const viewport = useViewport(nativeRuntime);
  // The panel's first error would otherwise be the first text the page shapes at those sizes,
  // and then draws: once laid out, the error's look is drawn behind the pill in two frames the
  // page draws for the panel while it is drawn out of sight after start (visible before any show).
  const [errorLaidOut, setErrorLaidOut] = useState(false);
  const [errorDrawn, setErrorDrawn] = useState(false);
  const warmingErrorLook = nativeRuntime && hudVisible && show === null && errorLaidOut && !errorDrawn;
  useEffect(() => (warmingErrorLook ? afterTwoFrames(() => setErrorDrawn(true)) : undefined), [warmingErrorLook]);
  useEffect(() => {
    if (!nativeRuntime) return;
    let live = true;
    const warm = () => {
      if (!live) return;
      warmUpErrorLayout(metrics, windowSize);
      setErrorLaidOut(true);
    };
    const fonts = document.fonts;
    if (fonts?.ready) fonts.ready.then(warm, warm);
    else warm();
    return () => {
      live = false;
    };
    // metrics and windowSize follow hudSize.
  }, [nativeRuntime, view.hudSize]);
  const pillRef = useRef<HTMLButtonElement>(null);
  const observed = usePillSize(pillRef, windowSize, !nativeRuntime);
  const pill = nativeRuntime ? pillBox(nativePill.pill) : observed;

  // In a browser tab the pill keeps its window's size, centred on the page.
  let frameStyle: CSSProperties = { width: "100%", height: "100%" };
  if (nativeRuntime) {
    frameStyle = { position: "absolute", ...pillPlace(viewport, pill), width: pill.width, height: pill.height };
  } else if (browserTab) {
    frameStyle = { width: `min(100%, ${windowSize.width}px)`, height: `min(100%, ${windowSize.height}px)` };
  }

  const room = errorMessageRoom(metrics, pill.width, pill.height);
  const textColumn = (
    <span className="flex min-w-0 flex-col justify-center">
      <span
        className={cn("truncate font-medium", errorShown ? "leading-[1.1]" : "leading-tight")}
        style={{ fontSize: metrics.labelFont }}
      >
        {display.label}
      </span>
      {display.sublabel &&
        (errorShown ? (
          <HudMessage
            text={display.sublabel}
            fontSize={metrics.sublabelFont}
            roomHeight={room.height}
            roomKey={`${pill.width}x${pill.height}:${fontEpoch}`}
            pillCanGrow={nativeRuntime}
          />
        ) : (
          <span
            className="truncate leading-tight text-[var(--hud-muted)]"
            style={{ fontSize: metrics.sublabelFont }}
            data-hud-sublabel=""
          >
            {display.sublabel}
          </span>
        ))}
    </span>
  );

  let content = null;
  if (pillState === "error") {
    content = (
      <>
        <ErrorBadge metrics={metrics} />
        {textColumn}
      </>
    );
  } else if (pillState === "listening" || pillState === "arming") {
    content = (
      <span className="flex w-full min-w-0 flex-col justify-center" style={{ gap: metrics.columnGap }}>
        <span className="sr-only">{display.label}</span>
        <HudWaveform
          className="w-full"
          active={listening}
          level={listening ? view.micLevel : 0}
          peak={listening ? view.micPeak : 0}
          height={waveHeight}
          mode="listening"
          colorState={pillState}
        />
        {partial && (
          <span
            className="block truncate text-center text-[var(--hud-muted)]"
            style={{ fontSize: metrics.partialFont, lineHeight: `${metrics.partialLineHeight}px` }}
            data-hud-partial=""
          >
            {partial}
          </span>
        )}
      </span>
    );
  } else if (pillState === "processing" || pillState === "correcting") {
    content = (
      <span className="flex w-full min-w-0 flex-col justify-center">
        <span className="sr-only">{display.label}</span>
        <HudWaveform
          className="w-full"
          active
          level={view.micLevel}
          peak={view.micPeak}
          height={waveHeight}
          mode="processing"
          colorState={pillState}
        />
      </span>
    );
  } else if (pillState === "warming") {
    content = textColumn;
  } else if (browserTab) {
    content = (
      <span className="text-[12px] font-medium tracking-[0.02em]" data-hud-idle="">
        Idle
      </span>
    );
  }

  const stampColours = frameStampColours(nativePill.stamp);
  return (
    <div className="pointer-events-none fixed inset-0 flex items-center justify-center" data-hud-view="">
      <div className={nativeRuntime ? undefined : "relative"} style={frameStyle} data-hud-frame="">
        <button
          ref={pillRef}
          type="button"
          className={cn(
            "orvix-hud-anim pointer-events-auto relative flex h-full w-full select-none items-center overflow-hidden",
            "border border-[var(--hud-hairline)] text-left outline-none focus-visible:ring-2 focus-visible:ring-[rgb(255_87_192/0.6)]",
          )}
          style={pillStyle}
          data-visible={visible ? "1" : "0"}
          data-state={pillState}
          data-summon={summon ? "1" : "0"}
          aria-label={display.accessibleLabel}
          onClick={onClick}
        >
          <span
            className="orvix-hud-content flex h-full w-full min-w-0 items-center justify-center"
            style={{ gap: metrics.gap }}
          >
            {content}
          </span>
          {hasNativeWindow() && (
            <>
              <HudResizeCorner corner="bottom-left" />
              <HudResizeCorner corner="bottom-right" />
            </>
          )}
        </button>
      </div>
      {warmingErrorLook && <ErrorLookWarmUp metrics={metrics} />}
      {/* Above everything, so that no pill ever covers it. */}
      {nativeRuntime &&
        stampColours.map((colour, i) => (
          <span
            key={i}
            aria-hidden
            className="fixed top-0 h-px w-px"
            style={{ left: i, background: colour }}
            data-hud-frame-stamp={i === 0 ? nativePill.stamp : undefined}
          />
        ))}
    </div>
  );
}
