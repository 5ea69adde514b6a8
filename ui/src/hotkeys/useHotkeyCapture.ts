import { useCallback, useEffect, useRef, useState } from "react";

import { core } from "../core/requests";
import type { CoreConfig, HotkeyAction } from "../core/types";
import { useCoreEvents } from "../hooks/useCoreEvents";
import { useMountedRef } from "../hooks/useMountedRef";
import { useUnsavedWork } from "../hooks/useUnsavedWork";
import {
  applyCaptureEvent,
  canSave,
  captureSaveErrorText,
  captureStartErrorText,
  failedCapture,
  listeningCapture,
  openedCapture,
  savingCapture,
  type CaptureEventFields,
  type CaptureState,
} from "./capture_state";

export interface HotkeyCapture {
  state: CaptureState | null;
  open(action: HotkeyAction): void;
  start(): void;
  save(): void;
  close(): void;
}

/**
 * The recorder dialog's capture. Every open, start and close raises a generation counter, so the
 * failure of an earlier start that arrives late is dropped. Saving keeps the configuration the core
 * returns through `onSaved`.
 */
export function useHotkeyCapture(onSaved: (config: CoreConfig) => void): HotkeyCapture {
  const mounted = useMountedRef();
  const [state, setState] = useState<CaptureState | null>(null);
  const stateRef = useRef<CaptureState | null>(null);
  const generation = useRef(0);
  const startOnOpen = useRef(false);

  const put = useCallback((next: CaptureState | null) => {
    stateRef.current = next;
    setState(next);
  }, []);

  useCoreEvents((payload) => {
    if (payload.type !== "hotkey_capture") return;
    const next = applyCaptureEvent(stateRef.current, payload as CaptureEventFields);
    if (next !== stateRef.current) put(next);
  });

  const start = useCallback(() => {
    const current = stateRef.current;
    if (!current || current.phase === "saving") return;
    generation.current += 1;
    const mine = generation.current;
    put(listeningCapture(current));
    (async () => {
      try {
        await core.cancelHotkeyCapture().catch(() => undefined);
        const started = await core.startHotkeyCapture(current.action);
        if (!started) throw new Error("Core rejected capture request.");
      } catch (cause) {
        if (!mounted.current || mine !== generation.current || !stateRef.current) return;
        put(failedCapture(stateRef.current, captureStartErrorText(cause)));
      }
    })();
  }, [mounted, put]);

  const open = useCallback(
    (action: HotkeyAction) => {
      generation.current += 1;
      startOnOpen.current = true;
      put(openedCapture(action));
    },
    [put],
  );

  // As soon as the dialog is open and idle with a start pending, the capture starts.
  useEffect(() => {
    if (state?.phase === "idle" && startOnOpen.current) {
      startOnOpen.current = false;
      start();
    }
  }, [state, start]);

  const close = useCallback(() => {
    generation.current += 1;
    startOnOpen.current = false;
    put(null);
    core.cancelHotkeyCapture().catch(() => undefined);
  }, [put]);

  // The core takes the next chord anywhere on the desktop: once the recorder's window is hidden
  // that chord is meant to dictate, so the recorder ends as cancelled. While it is open the page
  // holds it and is not let go.
  const recording = state !== null;
  useEffect(() => {
    if (!recording) return;
    const onVisibility = () => {
      if (document.visibilityState === "hidden") close();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [recording, close]);
  useUnsavedWork(recording);

  const save = useCallback(() => {
    const current = stateRef.current;
    if (!current || !canSave(current)) return;
    put(savingCapture(current));
    core.commitHotkeyCapture(current.action).then(
      (config) => {
        if (!mounted.current) return;
        if (config && typeof config === "object") onSaved(config);
        // Closed without cancelling: the core's capture ended with the commit.
        if (stateRef.current?.phase === "saving") {
          generation.current += 1;
          put(null);
        }
      },
      (cause) => {
        if (!mounted.current || stateRef.current?.phase !== "saving") return;
        put(failedCapture(stateRef.current, captureSaveErrorText(cause)));
      },
    );
  }, [mounted, onSaved, put]);

  return { state, open, start, save, close };
}
