import { useCallback, useEffect, useRef, useState } from "react";

import type { SttProvider } from "../core/types";
import {
  animatesDots,
  creepCeiling,
  creepStep,
  easeStep,
  raisedTarget,
  readProgressEvent,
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
  apply(provider: SttProvider, event: ProgressEventFields): void;
}

/**
 * The model step's install: its stage, message and two percents. Events raise the target; the
 * displayed percent eases toward it every 16 ms while installing, and a Qwen install's target
 * creeps toward its stage's ceiling every 220 ms between the runtime's sparse events.
 */
export function useInstallProgress(provider: SttProvider): InstallProgress {
  const [installing, setInstalling] = useState(false);
  const [stage, setStage] = useState<string | null>(null);
  const [message, setMessage] = useState("");
  const [target, setTarget] = useState(0);
  const [displayed, setDisplayed] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [dots, setDots] = useState(1);
  const installingRef = useRef(false);

  const begin = useCallback(() => {
    installingRef.current = true;
    setInstalling(true);
    setError(null);
    setStage(null);
    setMessage("Preparing download");
    setTarget(0);
    setDisplayed(0);
  }, []);
  const succeed = useCallback(() => {
    setMessage("Install complete.");
    setTarget(100);
    setDisplayed(100);
  }, []);
  const fail = useCallback((text: string) => {
    setError(text);
    setMessage("Install failed.");
  }, []);
  const end = useCallback(() => {
    installingRef.current = false;
    setInstalling(false);
  }, []);
  const reset = useCallback(() => {
    installingRef.current = false;
    setInstalling(false);
    setStage(null);
    setMessage("");
    setTarget(0);
    setDisplayed(0);
    setError(null);
  }, []);
  const apply = useCallback((of: SttProvider, event: ProgressEventFields) => {
    const update = readProgressEvent(of, event);
    setStage(update.stage || null);
    setTarget((current) => raisedTarget(current, update.overall));
    setMessage(update.message);
  }, []);

  // The displayed percent follows the target: at once while idle, eased while installing.
  useEffect(() => {
    if (!installing) {
      setDisplayed((current) => (target === 0 ? 0 : Math.max(current, target)));
      return;
    }
    const timer = setInterval(() => setDisplayed((current) => easeStep(current, target)), EASE_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [installing, target]);

  const ceiling = installing && provider === "qwen" && stage ? creepCeiling(stage) : null;
  useEffect(() => {
    if (ceiling === null) return;
    const timer = setInterval(() => setTarget((current) => creepStep(current, ceiling)), CREEP_INTERVAL_MS);
    return () => clearInterval(timer);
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
