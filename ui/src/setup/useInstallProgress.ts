import { useCallback, useEffect, useRef, useState } from "react";

import type { SttProvider } from "../core/types";
import {
  animatesDots,
  creepCeiling,
  creepStep,
  easeStep,
  raisedTarget,
  readProgressEvent,
  stageMessage,
  type ProgressEventFields,
} from "./wizard_model";

export const EASE_INTERVAL_MS = 16;
export const CREEP_INTERVAL_MS = 220;
export const DOTS_INTERVAL_MS = 360;

export interface InstallProgress {
  installing: boolean;
  /** Lower-cased, or none. */
  stage: string | null;
  message: string;
  target: number;
  displayed: number;
  error: string | null;
  /** 1, 2 or 3 while the message's ellipsis animates. */
  dots: number;
  animating: boolean;
  /** The installing flag as of now (not of the last render). */
  isInstalling(): boolean;
  begin(): void;
  succeed(): void;
  fail(error: string): void;
  end(): void;
  reset(): void;
  apply(event: ProgressEventFields): void;
}

interface StageLine {
  stage: string;
  percent: number;
  note: string | null;
}

function repeat(times: number, value: number, step: (value: number) => number): number {
  let out = value;
  for (let i = 0; i < times; i += 1) out = step(out);
  return out;
}

/**
 * Calls `tick` every `intervalMs` with the number of intervals that have passed since the last
 * call, so that a page whose timers run late (a busy or background web view) still moves at the
 * pace of one step per interval. Returns the stop function.
 */
function everyTick(intervalMs: number, tick: (ticks: number) => void): () => void {
  let last = Date.now();
  const timer = setInterval(() => {
    const now = Date.now();
    const ticks = Math.max(1, Math.min(100, Math.floor((now - last) / intervalMs)));
    last += ticks * intervalMs;
    if (now - last > intervalMs) last = now;
    tick(ticks);
  }, intervalMs);
  return () => clearInterval(timer);
}

/**
 * The model step's install: its stage, message and two percents. Events raise the target; the
 * displayed percent eases toward it every 16 ms while installing, and a Qwen install's target
 * creeps toward its stage's ceiling every 220 ms between the runtime's sparse events.
 */
export function useInstallProgress(provider: SttProvider): InstallProgress {
  const [installing, setInstalling] = useState(false);
  // The last stage heard of, its own percent and message; none: the line is `fixed`.
  const [line, setLine] = useState<StageLine | null>(null);
  const [fixed, setFixed] = useState("");
  const [target, setTarget] = useState(0);
  const [displayed, setDisplayed] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [dots, setDots] = useState(1);
  const installingRef = useRef(false);

  // Events can come by the thousand a second (one per piece a download receives); they are taken
  // in order but shown at most once per 16 ms.
  const pending = useRef<(StageLine & { overalls: number[] }) | null>(null);
  const flushTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const flush = useCallback(() => {
    flushTimer.current = null;
    const update = pending.current;
    pending.current = null;
    if (!update) return;
    setLine({ stage: update.stage, percent: update.percent, note: update.note });
    setTarget((current) => update.overalls.reduce(raisedTarget, current));
  }, []);
  const dropPending = () => {
    pending.current = null;
  };
  const showFixed = (text: string) => {
    setLine(null);
    setFixed(text);
  };
  const begin = useCallback(() => {
    dropPending();
    installingRef.current = true;
    setInstalling(true);
    setError(null);
    showFixed("Preparing download");
    setTarget(0);
    setDisplayed(0);
  }, []);
  const succeed = useCallback(() => {
    dropPending();
    showFixed("Install complete.");
    setTarget(100);
    setDisplayed(100);
  }, []);
  const fail = useCallback((text: string) => {
    dropPending();
    setError(text);
    showFixed("Install failed.");
  }, []);
  const end = useCallback(() => {
    installingRef.current = false;
    setInstalling(false);
  }, []);
  const reset = useCallback(() => {
    dropPending();
    installingRef.current = false;
    setInstalling(false);
    showFixed("");
    setTarget(0);
    setDisplayed(0);
    setError(null);
  }, []);
  const apply = useCallback(
    (event: ProgressEventFields) => {
      const update = readProgressEvent(event);
      const overalls = pending.current?.overalls ?? [];
      overalls.push(update.overall);
      pending.current = { stage: update.stage, percent: update.stagePercent, note: update.note, overalls };
      flushTimer.current ??= setTimeout(flush, EASE_INTERVAL_MS);
    },
    [flush],
  );
  useEffect(
    () => () => {
      if (flushTimer.current) clearTimeout(flushTimer.current);
    },
    [],
  );

  // The displayed percent follows the target: at once while idle, eased while installing.
  useEffect(() => {
    if (!installing) {
      setDisplayed((current) => (target === 0 ? 0 : Math.max(current, target)));
      return;
    }
    return everyTick(EASE_INTERVAL_MS, (ticks) => setDisplayed((current) => repeat(ticks, current, (d) => easeStep(d, target))));
  }, [installing, target]);

  const stage = line?.stage || null;
  const message = line ? stageMessage(provider, line.stage, Math.round(line.percent), line.note) : fixed;
  const ceiling = installing && provider === "qwen" && stage ? creepCeiling(stage) : null;
  useEffect(() => {
    if (ceiling === null) return;
    return everyTick(CREEP_INTERVAL_MS, (ticks) => setTarget((current) => repeat(ticks, current, (t) => creepStep(t, ceiling))));
  }, [ceiling]);

  const animating = animatesDots(message, installing);
  useEffect(() => {
    setDots(1);
    if (!animating) return;
    const timer = setInterval(() => setDots((current) => (current % 3) + 1), DOTS_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [animating]);

  const isInstalling = useCallback(() => installingRef.current, []);

  return {
    installing,
    stage,
    message,
    target,
    displayed,
    error,
    dots,
    animating,
    isInstalling,
    begin,
    succeed,
    fail,
    end,
    reset,
    apply,
  };
}
