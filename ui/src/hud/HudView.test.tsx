import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createCoreClient } from "../core/bridge";
import { FakeCore, type FakeCoreOptions } from "../core/fake_core";
import { click, render, unmountAll } from "../test/render";
import * as errorFit from "./error_fit";
import { HudView } from "./HudView";
import { HUD_WINDOW_SHOW_EVENT, NATIVE_HUD_VISIBILITY_EVENT } from "./useHudCore";
import { HUD_WINDOW_MESSAGE_HANDLER } from "./window_painted";

let core: FakeCore;

/** The HUD over the page's request layer (time-outs included), reaching `core`. */
function client(fake: FakeCore) {
  return createCoreClient(() => ({
    request: (method, params) => fake.request(method, params),
    subscribe: async (_name, handler) => fake.subscribe(handler),
  })).coreRequest;
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mountHud(options: FakeCoreOptions = {}) {
  core = new FakeCore({ processingMs: 1000, ...options });
  const view = await render(<HudView request={client(core)} />);
  await advance(0);
  return view;
}

const pill = () => document.querySelector<HTMLButtonElement>("button.orvix-hud-anim")!;

function setViewport(width: number, height: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
}

/** The native panel's bridge over `core`, its page as large as the panel, with what the page
 * told it, each with the frame stamp laid out when it told it. */
function nativePanel() {
  const painted: [number, { size: string; width: number }][] = [];
  const frames: number[] = [];
  window.__ORVIX_NATIVE_HUD__ = {
    ...core.nativeHudBridge(),
    painted: (show, { frame, ...drawn }) => {
      painted.push([show, drawn]);
      // Told with the stamp its frames carry, laid out already.
      expect(frame).toBe(frameStamp());
      frames.push(frame!);
    },
  };
  setViewport(394, 128);
  return { painted, frames };
}

/** The number the page stamps on its frames now, read from the stamp's colours. */
function frameStamp() {
  const pixels = [...document.querySelectorAll<HTMLElement>("[data-hud-view] > span.fixed")];
  const value = (colour: string) => {
    const [r, g, b] = colour.match(/\d+/g)!.map(Number);
    return (r << 16) | (g << 8) | b;
  };
  const [number, check] = pixels.map((pixel) => value(pixel.style.background));
  expect(number ^ check).toBe(0xffffff);
  return number;
}

/** The panel shows the page (as show `show`, or out of sight after the start without one). */
async function showPanel(show: number | null) {
  const root = document.documentElement;
  root.dataset.hudVisible = "1";
  if (show === null) delete root.dataset.hudShow;
  else root.dataset.hudShow = String(show);
  await act(async () => {
    window.dispatchEvent(new Event(NATIVE_HUD_VISIBILITY_EVENT));
  });
}

/** Where the page puts the pill, in CSS pixels. */
function frameBox() {
  const style = document.querySelector<HTMLElement>("[data-hud-frame]")!.style;
  return {
    left: parseFloat(style.left),
    top: parseFloat(style.top),
    width: parseFloat(style.width),
    height: parseFloat(style.height),
  };
}
const waveform = () => document.querySelector<HTMLElement>("[data-hud-waveform]");

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(async () => {
  await unmountAll();
  core?.dispose();
  delete window.__ORVIX_NATIVE_HUD__;
  delete document.documentElement.dataset.hudVisible;
  delete document.documentElement.dataset.hudShow;
  delete document.documentElement.dataset.hudWindowShow;
  delete window.webkit;
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("HudView", () => {
  it("is an invisible idle pill until the core does something", async () => {
    await mountHud();
    expect(pill().dataset.visible).toBe("0");
    expect(pill().dataset.state).toBe("idle");
    expect(pill().getAttribute("aria-label")).toBe("Dictation HUD");
    expect(waveform()).toBeNull();
  });

  it("follows a dictation: listening with a summon, a click stops it, processing, idle", async () => {
    await mountHud();
    core.startDictation();
    await advance(60);
    expect(pill().dataset.state).toBe("listening");
    expect(pill().dataset.visible).toBe("1");
    expect(pill().dataset.summon).toBe("1");
    expect(pill().getAttribute("aria-label")).toBe("Stop dictation");
    expect(pill().style.cursor).toBe("pointer");
    expect(waveform()?.dataset).toMatchObject({ hudWaveform: "listening", active: "1" });
    // Entering listening reads the configuration again.
    expect(core.callsOf("get_config")).toHaveLength(2);
    await advance(320);
    expect(pill().dataset.summon).toBe("0");

    await click(pill());
    expect(core.callsOf("stop_dictation")).toHaveLength(1);
    await advance(60);
    expect(pill().dataset.state).toBe("processing");
    expect(pill().getAttribute("aria-label")).toBe("Dictation processing");
    expect(pill().style.cursor).toBe("default");
    expect(waveform()?.dataset).toMatchObject({ hudWaveform: "processing", active: "1" });
    // A click while processing does nothing.
    await click(pill());
    expect(core.callsOf("stop_dictation")).toHaveLength(1);

    await advance(1100);
    expect(pill().dataset.state).toBe("idle");
    expect(pill().dataset.visible).toBe("0");
  });

  it("polls every 60 ms with at most one interval request open", async () => {
    await mountHud();
    const before = core.callsOf("get_diagnostics_snapshot").length;
    await advance(600);
    expect(core.callsOf("get_diagnostics_snapshot").length - before).toBe(10);

    let release: () => void = () => undefined;
    core.handle("get_diagnostics_snapshot", () => new Promise((resolve) => (release = () => resolve(core.snapshot()))));
    const held = core.callsOf("get_diagnostics_snapshot").length;
    await advance(1000);
    expect(core.callsOf("get_diagnostics_snapshot").length - held).toBe(1);
    release();
    core.restore("get_diagnostics_snapshot");
    await advance(120);
    expect(core.callsOf("get_diagnostics_snapshot").length - held).toBeGreaterThan(1);
  });

  it("keeps polling past a request that never answers, after its 4000 ms time-out", async () => {
    await mountHud();
    core.hang("get_diagnostics_snapshot");
    const held = core.callsOf("get_diagnostics_snapshot").length;
    await advance(3900);
    expect(core.callsOf("get_diagnostics_snapshot").length - held).toBe(1);
    await advance(200);
    expect(core.callsOf("get_diagnostics_snapshot").length - held).toBe(2);
  });

  it("shows an error for 2.5 s, and again while the core still reports it", async () => {
    await mountHud();
    core.failDictation("Microphone access is denied for Orvix");
    await advance(60);
    expect(pill().dataset.state).toBe("error");
    expect(pill().getAttribute("aria-label")).toBe("Dictation error");
    expect(pill().textContent).toContain("Error");
    expect(document.querySelector("[data-hud-sublabel]")?.textContent).toBe("Microphone access is denied for Orvix");
    // The whole message, on two lines, not one line cut short.
    const message = document.querySelector<HTMLElement>("[data-hud-sublabel]")!;
    expect(message.classList.contains("truncate")).toBe(false);
    expect(message.dataset.hudMessageLines).toBe("2");

    await click(pill());
    expect(core.callsOf("open_permission_settings").map((c) => c.params)).toEqual([{ kind: "microphone" }]);

    // The core stops reporting it: the message stays until its 2.5 s are up.
    core.lastError = "";
    await advance(2300);
    expect(pill().dataset.state).toBe("error");
    await advance(200);
    expect(pill().dataset.state).toBe("idle");

    core.lastError = "Microphone access is denied for Orvix";
    await advance(60);
    expect(pill().dataset.state).toBe("error");
  });

  it("opens the installer for a missing engine and nothing for an error it cannot fix", async () => {
    await mountHud();
    core.failDictation("Whisper model not found (expected ggml-large-v3-turbo.bin).", "whisper_missing_model");
    await advance(60);
    await click(pill());
    expect(core.callsOf("open_whisper_installer")).toHaveLength(1);

    core.failDictation("Speech recognition is unavailable");
    await advance(60);
    await click(pill());
    core.failDictation("Transcription failed");
    await advance(60);
    await click(pill());
    expect(core.callsOf("open_permission_settings")).toHaveLength(0);
    expect(core.callsOf("stop_dictation")).toHaveLength(0);
  });

  it("shows the arming look, and no summon when listening follows it", async () => {
    await mountHud();
    core.armingActive = true;
    await advance(60);
    expect(pill().dataset.state).toBe("arming");
    expect(pill().dataset.visible).toBe("1");
    expect(pill().getAttribute("aria-label")).toBe("Hold to talk");
    expect(waveform()?.dataset.active).toBe("0");
    await advance(300);
    core.startDictation();
    await advance(60);
    expect(pill().dataset.state).toBe("listening");
    expect(pill().dataset.summon).toBe("0");
  });

  it("shows the warm-up, and a click cancels the waiting start", async () => {
    await mountHud();
    core.warmupActive = true;
    core.warmupMessage = "Warming up Whisper (Local)…";
    await advance(60);
    expect(pill().dataset.state).toBe("warming");
    expect(pill().textContent).toContain("Starting…");
    expect(pill().textContent).toContain("Warming up Whisper (Local)…");
    await click(pill());
    expect(core.callsOf("stop_dictation")).toHaveLength(1);
  });

  it("shows the live partial text under a shorter waveform only with live transcription on", async () => {
    await mountHud({ config: { liveTranscriptionEnabled: true } });
    core.startDictation();
    await advance(1000);
    expect(document.querySelector("[data-hud-partial]")?.textContent).toBe(core.lastPartial);
    expect(core.lastPartial).not.toBe("");
    expect(waveform()?.style.height).toBe("23px");
    await unmountAll();
    core.dispose();

    await mountHud();
    core.startDictation();
    core.lastPartial = "ignored";
    await advance(1000);
    expect(document.querySelector("[data-hud-partial]")).toBeNull();
    expect(waveform()?.style.height).toBe("28px");
  });

  it("takes the HUD size from the configuration and the snapshot", async () => {
    await mountHud({ config: { hudSize: "large" } });
    core.hudSize = "large";
    await advance(60);
    expect(pill().style.borderRadius).toBe("19px");
    core.hudSize = "small";
    await advance(60);
    expect(pill().style.borderRadius).toBe("14px");
  });

  it("in the native panel polls only while shown, with its idle look and a short summon", async () => {
    core = new FakeCore();
    window.__ORVIX_NATIVE_HUD__ = core.nativeHudBridge();
    document.documentElement.dataset.hudVisible = "0";
    await render(<HudView request={client(core)} />);
    await advance(600);
    expect(core.callsOf("get_diagnostics_snapshot")).toHaveLength(1);
    expect(pill().dataset.visible).toBe("0");

    document.documentElement.dataset.hudVisible = "1";
    await act(async () => {
      window.dispatchEvent(new Event(NATIVE_HUD_VISIBILITY_EVENT));
    });
    expect(pill().dataset.summon).toBe("1");
    expect(pill().dataset.state).toBe("arming");
    expect(pill().dataset.visible).toBe("1");
    await advance(180);
    expect(pill().dataset.summon).toBe("0");
    await advance(600);
    expect(core.callsOf("get_diagnostics_snapshot").length).toBeGreaterThanOrEqual(10);

    document.documentElement.dataset.hudVisible = "0";
    await act(async () => {
      window.dispatchEvent(new Event(NATIVE_HUD_VISIBILITY_EVENT));
    });
    const hidden = core.callsOf("get_diagnostics_snapshot").length;
    await advance(600);
    expect(core.callsOf("get_diagnostics_snapshot").length).toBe(hidden);
  });

  it("tells the native panel the pill of a show's own snapshot, with the number of its frames", async () => {
    core = new FakeCore();
    const { painted } = nativePanel();
    document.documentElement.dataset.hudVisible = "0";
    await render(<HudView request={client(core)} />);
    await advance(600);
    // Shown out of sight after the start, with no show of its own: nothing to tell.
    await showPanel(null);
    await advance(300);
    expect(painted).toEqual([]);
    expect(frameStamp()).toBe(0);

    core.failDictation("Whisper could not transcribe the recording.");
    await showPanel(3);
    const asked = core.callsOf("get_diagnostics_snapshot").length;
    await advance(100);
    expect(core.callsOf("get_diagnostics_snapshot").length).toBeGreaterThan(asked);
    expect(painted).toEqual([[3, { size: "medium", width: 186 }]]);
    expect(pill().dataset.state).toBe("error");
    // The pill at the panel's bottom centre, at its own size: here nothing lays text out, and
    // every message fits.
    expect(frameBox()).toEqual({ left: 104, top: 68, width: 186, height: 60 });
    await advance(600);
    expect(painted).toHaveLength(1);
  });

  it("draws a long message's pill at once at the width it needs, at every show", async () => {
    vi.spyOn(errorFit, "measureErrorPillWidth").mockReturnValue(260);
    core = new FakeCore();
    const { painted, frames } = nativePanel();
    core.failDictation("Whisper could not transcribe the recording.");
    Object.assign(document.documentElement.dataset, { hudVisible: "1", hudShow: "1" });
    await render(<HudView request={client(core)} />);
    await advance(100);
    // Wider, taller in the size's proportion, its bottom edge on the panel's.
    expect(frameBox()).toEqual({ left: 67, top: 44, width: 260, height: 84 });
    expect(painted).toEqual([[1, { size: "medium", width: 260 }]]);

    // Hidden and shown again with no render of the page in between: the same pill, new frames.
    await act(async () => {
      document.documentElement.dataset.hudVisible = "0";
      window.dispatchEvent(new Event(NATIVE_HUD_VISIBILITY_EVENT));
    });
    await showPanel(2);
    await advance(100);
    expect(painted).toEqual([
      [1, { size: "medium", width: 260 }],
      [2, { size: "medium", width: 260 }],
    ]);
    expect(frames[1]).toBeGreaterThan(frames[0]);
  });

  it("draws a pill that grows or shrinks on the screen at once, in frames of a number of their own", async () => {
    const measure = vi.spyOn(errorFit, "measureErrorPillWidth").mockReturnValue(230);
    core = new FakeCore();
    const { painted, frames } = nativePanel();
    core.failDictation("The model file could not be loaded: invalid model data.");
    Object.assign(document.documentElement.dataset, { hudVisible: "1", hudShow: "4" });
    await render(<HudView request={client(core)} />);
    await advance(100);
    expect(painted).toEqual([[4, { size: "medium", width: 230 }]]);

    // A longer error after it grows the pill, the next dictation shrinks it back.
    measure.mockReturnValue(300);
    core.failDictation("Whisper could not transcribe the recording: whisper-cli was stopped by signal 9 (Killed).");
    await advance(100);
    expect(frameBox().width).toBe(300);
    core.startDictation();
    await advance(100);
    expect(pill().dataset.state).toBe("listening");
    expect(frameBox()).toEqual({ left: 104, top: 68, width: 186, height: 60 });
    expect(painted).toEqual([
      [4, { size: "medium", width: 230 }],
      [4, { size: "medium", width: 300 }],
      [4, { size: "medium", width: 186 }],
    ]);
    expect(frames[1]).toBeGreaterThan(frames[0]);
    expect(frames[2]).toBeGreaterThan(frames[1]);
    expect(frameStamp()).toBe(frames[2]);
  });

  it("tells the native panel of a show drawn from a later answer when the first one failed", async () => {
    core = new FakeCore();
    const painted: number[] = [];
    window.__ORVIX_NATIVE_HUD__ = { ...core.nativeHudBridge(), painted: (show) => painted.push(show) };
    setViewport(394, 128);
    document.documentElement.dataset.hudVisible = "0";
    await render(<HudView request={client(core)} />);
    await advance(600);

    core.failDictation("Whisper could not transcribe the recording.");
    core.fail("get_diagnostics_snapshot", "The core is busy.");
    document.documentElement.dataset.hudVisible = "1";
    document.documentElement.dataset.hudShow = "1";
    await act(async () => {
      window.dispatchEvent(new Event(NATIVE_HUD_VISIBILITY_EVENT));
    });
    await advance(100);
    expect(painted).toEqual([]);
    core.restore("get_diagnostics_snapshot");
    await advance(100);
    expect(painted).toEqual([1]);
    expect(pill().dataset.state).toBe("error");
  });

  it("draws an error's look behind the pill in two frames out of sight after the start, never at a show", async () => {
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) =>
      setTimeout(() => callback(performance.now()), 16),
    );
    vi.stubGlobal("cancelAnimationFrame", (id: ReturnType<typeof setTimeout>) => clearTimeout(id));
    const warmUp = () => document.querySelector<HTMLElement>("[data-hud-error-warm-up]");
    const hide = async () => {
      document.documentElement.dataset.hudVisible = "0";
      await act(async () => {
        window.dispatchEvent(new Event(NATIVE_HUD_VISIBILITY_EVENT));
      });
    };
    core = new FakeCore();
    nativePanel();
    document.documentElement.dataset.hudVisible = "0";
    await render(<HudView request={client(core)} />);
    await advance(600);
    // Nothing draws the page of a hidden panel.
    expect(warmUp()).toBeNull();
    await showPanel(null);
    expect(warmUp()?.getAttribute("aria-hidden")).toBe("true");
    expect(warmUp()?.className).toContain("-z-10");
    expect(warmUp()?.querySelector("svg")).not.toBeNull();
    expect(warmUp()?.textContent).toContain("whisper-cli was stopped by signal 9");
    await advance(16);
    expect(warmUp()).not.toBeNull();
    await advance(16);
    expect(warmUp()).toBeNull();
    await hide();
    await showPanel(1);
    await advance(100);
    expect(warmUp()).toBeNull();
    await hide();
    await unmountAll();

    // A first show before the page was drawn out of sight comes up without it.
    await render(<HudView request={client(core)} />);
    await advance(600);
    await showPanel(2);
    expect(warmUp()).toBeNull();
    await advance(100);
    expect(warmUp()).toBeNull();
  });

  it("tells the web-view window of each show once a snapshot asked for after it is drawn", async () => {
    // Told two animation frames after the one that laid the show out: a frame every 16 ms here.
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) =>
      setTimeout(() => callback(performance.now()), 16),
    );
    vi.stubGlobal("cancelAnimationFrame", (id: ReturnType<typeof setTimeout>) => clearTimeout(id));
    const posted: unknown[] = [];
    const postMessage = (body: unknown) => posted.push(JSON.parse(String(body)));
    window.webkit = { messageHandlers: { [HUD_WINDOW_MESSAGE_HANDLER]: { postMessage } } };
    await mountHud();
    await advance(300);
    expect(posted).toEqual([]);

    const show = async (number: number) => {
      await act(async () => {
        window.dispatchEvent(new CustomEvent(HUD_WINDOW_SHOW_EVENT, { detail: number }));
      });
    };
    // The answer to a request sent before the show is not the show's.
    core.failDictation("Whisper could not transcribe the recording.");
    core.fail("get_diagnostics_snapshot", "The core is busy.");
    await show(1);
    await advance(200);
    await advance(100);
    expect(posted).toEqual([]);
    core.restore("get_diagnostics_snapshot");
    await advance(200);
    // The answer drawn, then its frames.
    await advance(100);
    expect(posted).toEqual([{ kind: "painted", show: 1 }]);

    await show(2);
    await advance(200);
    await advance(100);
    expect(posted).toEqual([
      { kind: "painted", show: 1 },
      { kind: "painted", show: 2 },
    ]);
  });

  it("stays invisible without any host", async () => {
    const none = createCoreClient(() => null).coreRequest;
    await render(<HudView request={none} />);
    await advance(300);
    expect(pill().dataset.visible).toBe("0");
    expect(pill().dataset.state).toBe("idle");
  });
});
