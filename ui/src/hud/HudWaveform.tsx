import { useEffect, useLayoutEffect, useRef } from "react";

import { LevelModel, wakeLevel } from "./level_model";
import { parseRgbTriple, resolveCustomProperty } from "./wave_colors";
import { drawListening, drawSweep, WaveBars, type Rgb } from "./wave_draw";
import { clamp01 } from "./wave_math";

export interface HudWaveformProps {
  active: boolean;
  /** Microphone level 0..1; the drawing follows it in listening mode. */
  level: number;
  /** Microphone peak 0..1; under reduced motion a change redraws. */
  peak: number;
  /** Block height in px; 32 unless given. */
  height?: number;
  className?: string;
  mode?: "listening" | "processing";
  /** The pill's display state: a change re-reads the colours. */
  colorState?: string;
}

const DEFAULT_WAVE: Rgb = [120, 170, 255];

function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  } catch {
    return false;
  }
}

/**
 * The HUD's level display: thin rounded bars on one canvas. Listening turns the level into a
 * voice-shaped motion and parks when quiet; processing sweeps a bright band across the bars.
 */
export function HudWaveform({
  active,
  level,
  peak,
  height = 32,
  className,
  mode = "listening",
  colorState,
}: HudWaveformProps) {
  const blockRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const size = useRef({ width: 0, height: 0, ratio: 1 });
  const colors = useRef<{ wave: Rgb; sweep: Rgb | null }>({ wave: DEFAULT_WAVE, sweep: null });
  const model = useRef(new LevelModel());
  const bars = useRef(new WaveBars());
  const timing = useRef({ previous: 0, lastDrawn: 0 });
  const loop = useRef<number | null>(null);
  const props = useRef({ active, level, mode });
  props.current = { active, level, mode };

  /** Draws one frame; false when the loop should stop (the model parked). */
  const drawFrame = useRef((now: number, force: boolean): boolean => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d") ?? null;
    const { width, height: h, ratio } = size.current;
    if (!canvas || !ctx || width <= 0 || h <= 0) return true;
    const processing = props.current.mode === "processing";
    const minimum = processing || model.current.gateOpen ? 16 : 33;
    if (!force && timing.current.lastDrawn !== 0 && now - timing.current.lastDrawn < minimum) return true;
    const dt = timing.current.previous === 0 ? 0 : Math.min(200, Math.max(0, now - timing.current.previous));
    timing.current.previous = now;
    timing.current.lastDrawn = now;

    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, h);
    if (processing) {
      drawSweep(ctx, width, h, now, colors.current.wave, colors.current.sweep);
      return true;
    }
    const frame = model.current.step(props.current.level, now, dt);
    drawListening(ctx, width, h, bars.current, frame, dt, colors.current.wave);
    if (frame.parked) {
      bars.current.resetHeights();
      return false;
    }
    return true;
  });

  const stopLoop = () => {
    if (loop.current !== null) cancelAnimationFrame(loop.current);
    loop.current = null;
  };
  const startLoop = () => {
    model.current.parked = false;
    model.current.lastActivity = performance.now();
    timing.current.previous = 0;
    if (loop.current !== null) return;
    const tick = (now: number) => {
      loop.current = null;
      if (!props.current.active) return;
      if (drawFrame.current(now, false)) loop.current = requestAnimationFrame(tick);
    };
    loop.current = requestAnimationFrame(tick);
  };
  const clearCanvas = () => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d") ?? null;
    if (canvas && ctx) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
    }
  };

  // The canvas follows the block's size in device pixels.
  useLayoutEffect(() => {
    const block = blockRef.current;
    const canvas = canvasRef.current;
    if (!block || !canvas) return;
    const measure = (width: number, h: number) => {
      const w = Math.max(1, Math.floor(width));
      const hh = Math.max(1, Math.floor(h));
      const ratio = Math.max(1, window.devicePixelRatio || 1);
      size.current = { width: w, height: hh, ratio };
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(hh * ratio);
      canvas.style.width = `${w}px`;
      canvas.style.height = `${hh}px`;
      // A new backing store is blank: redraw a still display at once.
      if (props.current.active && loop.current === null) drawFrame.current(performance.now(), true);
    };
    if (typeof ResizeObserver === "undefined") {
      measure(block.clientWidth, block.clientHeight);
      return;
    }
    const observer = new ResizeObserver((entries) => {
      const rect = entries[entries.length - 1]?.contentRect;
      if (rect) measure(rect.width, rect.height);
    });
    observer.observe(block);
    return () => observer.disconnect();
  }, []);

  // Colours from the style sheet, re-read when the mode or the pill's state changes.
  useLayoutEffect(() => {
    const block = blockRef.current;
    if (!block) return;
    const style = getComputedStyle(block);
    const wave = parseRgbTriple(resolveCustomProperty(style, "--hud-wave-rgb"));
    if (wave) colors.current.wave = wave;
    colors.current.sweep = parseRgbTriple(resolveCustomProperty(style, "--hud-wave-sweep-rgb"));
  }, [mode, colorState]);

  // Start, restart (mode change) and stop.
  useEffect(() => {
    if (!active) {
      stopLoop();
      clearCanvas();
      model.current.reset();
      model.current.parked = false;
      bars.current.resetHeights();
      timing.current.previous = 0;
      return;
    }
    if (prefersReducedMotion()) {
      stopLoop();
      drawFrame.current(performance.now(), true);
      return;
    }
    startLoop();
    return stopLoop;
  }, [active, mode]);

  // A parked listening display wakes up on a level above the gate; under reduced motion every
  // level or peak update draws one still frame.
  useEffect(() => {
    if (!active || mode !== "listening") return;
    if (prefersReducedMotion()) {
      drawFrame.current(performance.now(), true);
      return;
    }
    if (model.current.parked && loop.current === null && clamp01(level) > wakeLevel(model.current.floor)) startLoop();
  }, [active, mode, level, peak]);

  useEffect(() => stopLoop, []);

  return (
    <div ref={blockRef} className={className} style={{ height }} data-hud-waveform={mode} data-active={active ? "1" : "0"}>
      <canvas ref={canvasRef} className="block h-full w-full" aria-hidden />
    </div>
  );
}
