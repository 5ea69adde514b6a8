import { useCallback, useEffect, useRef, useState } from "react";

import { coreRequest as pageRequest } from "../core/bridge";
import type { CoreConfig } from "../core/types";
import {
  HUD_ARMING_GRACE_MS,
  HUD_ERROR_CLEAR_MS,
  HUD_POLL_INTERVAL_MS,
  HUD_SUMMON_MS_NATIVE,
  HUD_SUMMON_MS_WEBVIEW,
  isHudSize,
} from "./hud_display";
import { applyHudSnapshot, INITIAL_HUD_VIEW_STATE, type HudSnapshot, type HudViewState } from "./hud_snapshot";

export const NATIVE_HUD_VISIBILITY_EVENT = "orvix-native-hud-visibilitychange";
/** The web-view window's show: its number in the event's detail and in `data-hud-window-show`. */
export const HUD_WINDOW_SHOW_EVENT = "orvix-hud-window-show";

export type HudRequest = (method: string, params?: Record<string, unknown>) => Promise<unknown>;

export interface HudCore {
  view: HudViewState;
  nativeRuntime: boolean;
  hudVisible: boolean;
  /** The native panel's current show (its number), null before the first. */
  show: number | null;
  /** The show whose first snapshot the view holds: the native panel's (see `painted` of the
   * bridge) or the web-view window's. */
  answeredShow: number | null;
  summon: boolean;
  liveTranscriptionEnabled: boolean;
  /** Sends a request whose answer and failure do not matter to the view. */
  send: (method: string, params?: Record<string, unknown>) => void;
}

function readHudVisible(): boolean {
  return document.documentElement.dataset.hudVisible === "1";
}

/** The number the native panel (or the web-view window) gives each show; null before the first. */
function readShowNumber(text: string | undefined): number | null {
  const show = Number(text);
  return Number.isSafeInteger(show) && show > 0 ? show : null;
}

function readHudShow(): number | null {
  return readShowNumber(document.documentElement.dataset.hudShow);
}

/**
 * The HUD's link to the core: it polls the diagnostics snapshot (every 60 ms; in the native
 * panel only while it is shown), reads the configuration at start and on entering listening,
 * clears errors after 2.5 s and runs the summon animation's timer.
 */
export function useHudCore(request: HudRequest = pageRequest): HudCore {
  const [nativeRuntime] = useState(() => window.__ORVIX_NATIVE_HUD__ !== undefined);
  const [hudVisible, setHudVisible] = useState(() => nativeRuntime && readHudVisible());
  const [show, setShow] = useState(() => (nativeRuntime ? readHudShow() : null));
  const [answeredShow, setAnsweredShow] = useState<number | null>(null);
  const [windowShow, setWindowShow] = useState<number | null>(() =>
    nativeRuntime ? null : readShowNumber(document.documentElement.dataset.hudWindowShow),
  );
  const [view, setView] = useState<HudViewState>(INITIAL_HUD_VIEW_STATE);
  const [liveTranscriptionEnabled, setLive] = useState(false);
  const [summon, setSummon] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const send = useCallback(
    (method: string, params: Record<string, unknown> = {}) => {
      request(method, params).catch(() => undefined);
    },
    [request],
  );

  const loadConfig = useCallback(() => {
    request("get_config").then(
      (answer) => {
        if (!mounted.current || !answer || typeof answer !== "object") return;
        const config = answer as Partial<CoreConfig>;
        setLive(Boolean(config.liveTranscriptionEnabled));
        setView((current) => ({ ...current, hudSize: isHudSize(config.hudSize) ? config.hudSize : "medium" }));
      },
      () => undefined,
    );
  }, [request]);

  // The native panel announces its visibility on the document.
  useEffect(() => {
    if (!nativeRuntime) return;
    const onChange = () => {
      setHudVisible(readHudVisible());
      setShow(readHudShow());
    };
    onChange();
    window.addEventListener(NATIVE_HUD_VISIBILITY_EVENT, onChange);
    return () => window.removeEventListener(NATIVE_HUD_VISIBILITY_EVENT, onChange);
  }, [nativeRuntime]);

  // The web-view window announces each show: its first snapshot is asked for at once.
  useEffect(() => {
    if (nativeRuntime) return;
    const onShow = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      setWindowShow(readShowNumber(String(detail)));
    };
    window.addEventListener(HUD_WINDOW_SHOW_EVENT, onShow);
    return () => window.removeEventListener(HUD_WINDOW_SHOW_EVENT, onShow);
  }, [nativeRuntime]);

  useEffect(loadConfig, [loadConfig]);

  // A polling round; a change of what it depends on ends it and starts the next. Each show of
  // the native panel starts one, and its first answer is that show's content.
  useEffect(() => {
    let current = true;
    const shown = nativeRuntime ? (hudVisible ? show : null) : windowShow;
    const apply = (answer: unknown) => {
      if (!current || !mounted.current) return;
      setView((state) => applyHudSnapshot(state, answer as HudSnapshot, liveTranscriptionEnabled));
      if (shown !== null) setAnsweredShow(shown);
    };
    const ask = () => request("get_diagnostics_snapshot").then(apply, () => undefined);
    void ask();
    if (nativeRuntime && !hudVisible) {
      return () => {
        current = false;
      };
    }
    let open = false;
    const timer = setInterval(() => {
      if (open) return;
      open = true;
      ask().finally(() => {
        open = false;
      });
    }, HUD_POLL_INTERVAL_MS);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [request, liveTranscriptionEnabled, nativeRuntime, hudVisible, show, windowShow]);

  // Entering listening reads the configuration again (live transcription, HUD size).
  const previousState = useRef(view.coreState);
  const previousArming = useRef(false);
  const armingTime = useRef<number | null>(null);
  const summonTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const summonFor = useCallback((ms: number) => {
    clearTimeout(summonTimer.current);
    setSummon(true);
    summonTimer.current = setTimeout(() => setSummon(false), ms);
  }, []);
  const summonOff = useCallback(() => {
    clearTimeout(summonTimer.current);
    setSummon(false);
  }, []);
  useEffect(() => () => clearTimeout(summonTimer.current), []);

  useEffect(() => {
    if (view.armingActive && !previousArming.current) armingTime.current = Date.now();
  }, [view.armingActive]);

  useEffect(() => {
    const before = previousState.current;
    const now = view.coreState;
    const wasArming = previousArming.current;
    previousState.current = now;
    previousArming.current = view.armingActive;
    if (before === now) return;
    if (now === "listening") loadConfig();
    if (nativeRuntime) return;
    if (now === "idle") {
      summonOff();
    } else if (before === "idle" && now === "listening") {
      const recent = armingTime.current !== null && Date.now() - armingTime.current <= HUD_ARMING_GRACE_MS;
      if (wasArming || view.armingActive || recent) armingTime.current = null;
      else summonFor(HUD_SUMMON_MS_WEBVIEW);
    }
  }, [view.coreState, view.armingActive, nativeRuntime, loadConfig, summonFor, summonOff]);

  // The native panel's summon follows its visibility.
  const previousVisible = useRef(hudVisible);
  useEffect(() => {
    if (!nativeRuntime) return;
    const was = previousVisible.current;
    previousVisible.current = hudVisible;
    if (!hudVisible) summonOff();
    else if (!was) summonFor(HUD_SUMMON_MS_NATIVE);
  }, [hudVisible, nativeRuntime, summonFor, summonOff]);

  // An error shows for 2.5 s; a snapshot that still reports it brings it back.
  useEffect(() => {
    if (!view.errorMessage) return;
    const timer = setTimeout(
      () => setView((state) => ({ ...state, errorMessage: "", errorCode: null })),
      HUD_ERROR_CLEAR_MS,
    );
    return () => clearTimeout(timer);
  }, [view.errorMessage]);

  return { view, nativeRuntime, hudVisible, show, answeredShow, summon, liveTranscriptionEnabled, send };
}

