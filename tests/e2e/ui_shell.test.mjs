// The web UI's shell and HUD in a real browser against the real application: `orvix` runs with a
// private home folder, the web-view HUD host (so that its window `hud` exists and the headless host
// serves its page), a private PulseAudio daemon whose null sink's monitor is the microphone, and
// the real whisper-cli with a scripted model. Chromium shows the main window's page and, at
// 260 x 120, the HUD page, while the test dictates through the core: listening (speech played
// into the sink), a click on the pill stops it, processing (whisper-cli transcribes), idle.
// Screenshots of the main layout and of each HUD state go to ORVIX_E2E_SCREENSHOTS (the runner
// points it into the build folder) or else a temp folder; the test prints where.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { launchBrowser, printedAddress, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const appPath = process.env.ORVIX_APP;
// The whisper-cli the build placed beside the program.
const whisperCli = appPath ? join(dirname(appPath), "whisper-cli") : "";
const SINK = "orvix_e2e";
const SENTENCE = "please book a table for two at seven";

let work;
let home;
let shots;
let pulse;
let pulseServer;
let app;
let appOutput = "";
let mainUrl;
let origin;
let context;
let mainPage;
let hudPage;

const logPath = () => join(home, "Library", "Logs", "Orvix", "orvix.log");
const logText = () => (existsSync(logPath()) ? readFileSync(logPath(), "utf8") : "");

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf8", timeout: 60000, ...options });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(" ")} failed (${result.status}): ${result.stderr || result.error}`);
  }
  return result;
}

// A private PulseAudio daemon: its own folders, a socket in the work folder, one null sink whose
// monitor is the only source (so it is the default input).
async function startPulse(root) {
  const dirs = ["home", "config", "xdg", "run", "state"].map((name) => join(root, name));
  for (const dir of dirs) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const socket = join(root, "native");
  const env = {
    ...process.env,
    HOME: dirs[0],
    XDG_CONFIG_HOME: dirs[1],
    XDG_RUNTIME_DIR: dirs[2],
    PULSE_RUNTIME_PATH: dirs[3],
    PULSE_STATE_PATH: dirs[4],
  };
  delete env.PULSE_SERVER;
  const daemon = spawn(
    "pulseaudio",
    [
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--disable-shm=yes",
      "--realtime=no",
      "--high-priority=no",
      "--log-target=stderr",
      "-L",
      `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      "-L",
      `module-null-sink sink_name=${SINK} sink_properties=device.description=OrvixE2ESink`,
    ],
    { env, stdio: ["ignore", "ignore", "pipe"] },
  );
  let errors = "";
  daemon.stderr.setEncoding("utf8");
  daemon.stderr.on("data", (chunk) => (errors += chunk));
  const server = `unix:${socket}`;
  await waitFor(
    () => spawnSync("pactl", ["info"], { env: { ...process.env, PULSE_SERVER: server }, timeout: 5000 }).status === 0,
    `pulseaudio to answer (${errors.slice(-400)})`,
    20000,
  );
  return { daemon, server };
}

async function stopProcess(child, signal = "SIGTERM") {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  child.kill(signal);
  const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
  await ended;
  clearTimeout(timer);
}

/** A request to the core through the main page's injected bridge. */
function coreRequest(method, params = {}) {
  return mainPage.evaluate(
    ({ method, params }) => window.__ORVIX_SHELL__.invoke("core_request", { method, params }),
    { method, params },
  );
}

/** Colour statistics of a PNG, measured by the browser itself on a blank page. */
async function imageStats(png) {
  const page = await context.newPage();
  try {
    return await page.evaluate(async (base64) => {
      const image = new Image();
      image.src = `data:image/png;base64,${base64}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const ctx = canvas.getContext("2d");
      ctx.drawImage(image, 0, 0);
      const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
      const counts = new Map();
      for (let i = 0; i < data.length; i += 4) {
        const key = (data[i] >> 3) * 1024 + (data[i + 1] >> 3) * 32 + (data[i + 2] >> 3);
        counts.set(key, (counts.get(key) ?? 0) + 1);
      }
      const pixels = data.length / 4;
      const top = Math.max(...counts.values());
      return { width: canvas.width, height: canvas.height, colours: counts.size, otherThanMost: 1 - top / pixels };
    }, png.toString("base64"));
  } finally {
    await page.close();
  }
}

/** Saves a screenshot and checks that it is not blank: many colours, not one flat fill. */
async function shoot(page, name, minOther = 0.01) {
  return checkShot(await page.screenshot(), name, minOther);
}

async function checkShot(png, name, minOther = 0.01) {
  writeFileSync(join(shots, `${name}.png`), png);
  const stats = await imageStats(png);
  assert.ok(stats.colours >= 8, `${name}.png has ${stats.colours} colours`);
  assert.ok(stats.otherThanMost >= minOther, `${name}.png is ${(100 * (1 - stats.otherThanMost)).toFixed(1)}% one colour`);
  return stats;
}

/** The pill's display state and visibility, as the HUD page shows them. */
const pillState = () =>
  hudPage.evaluate(() => {
    const pill = document.querySelector("button.orvix-hud-anim");
    return pill ? { state: pill.dataset.state, visible: pill.dataset.visible, label: pill.getAttribute("aria-label") } : null;
  });

/** Lit pixels of the HUD's waveform canvas (its bars). */
const waveformInk = () =>
  hudPage.evaluate(() => {
    const canvas = document.querySelector("[data-hud-waveform] canvas");
    if (!canvas || !canvas.width) return -1;
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    let lit = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 40) lit += 1;
    return lit;
  });

before(async () => {
  assert.ok(appPath, "ORVIX_APP names the orvix program");
  work = mkdtempSync(join(tmpdir(), "orvix-ui-shell-e2e-"));
  home = join(work, "home");
  shots = process.env.ORVIX_E2E_SCREENSHOTS ? resolve(process.env.ORVIX_E2E_SCREENSHOTS) : join(work, "screenshots");
  mkdirSync(shots, { recursive: true });
  console.log(`screenshots: ${shots}`);

  ({ daemon: pulse, server: pulseServer } = await startPulse(join(work, "pulse")));

  // Speech to play into the sink, and a model that always hears the same sentence.
  run("espeak-ng", ["-w", join(work, "phrase.wav"), "Please book a table for two at seven, and bring the menu."]);
  run("python3", [join(here, "..", "fixtures", "make_scripted_ggml.py"), join(work, "model.bin"), SENTENCE, "1.0"]);

  const env = { ...process.env, HOME: home, PULSE_SERVER: pulseServer };
  for (const name of Object.keys(env)) {
    if (name === "DISPLAY" || name === "WAYLAND_DISPLAY" || name.startsWith("ORVIX_")) delete env[name];
  }
  env.ORVIX_NATIVE_HUD_PANEL = "0";
  // Whisper with the scripted model is ready from the start, so setup is complete and the setup
  // wizard stays away from the routes this test visits.
  env.ORVIX_STT_PROVIDER = "whisper";
  env.ORVIX_WHISPER_MODEL_PATH = join(work, "model.bin");
  if (existsSync(whisperCli)) {
    // The real whisper-cli, a moment late, so that the processing state lasts long enough to be
    // looked at; everything it does is its own.
    const wrapper = join(work, "whisper-cli");
    // It also notes the signals it was started with blocked: none may be. Read with builtins only:
    // dash blocks every signal around a fork, so a child reading the shell's status could catch that.
    const sigblk = JSON.stringify(join(work, "whisper-sigblk.txt"));
    writeFileSync(
      wrapper,
      `#!/bin/sh\nwhile read -r line; do case "$line" in SigBlk*) echo "$line" > ${sigblk};; esac; done < /proc/$$/status\n` +
        `sleep 1.2\nexec ${JSON.stringify(whisperCli)} "$@"\n`,
    );
    chmodSync(wrapper, 0o755);
    env.ORVIX_WHISPER_BIN = wrapper;
  }
  app = spawn(appPath, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  app.stderr.setEncoding("utf8");
  app.stderr.on("data", (chunk) => (appOutput += chunk));
  mainUrl = await printedAddress(app.stdout, 30000, (chunk) => (appOutput += chunk), () => appOutput);
  origin = new URL(mainUrl).origin;

  ({ context, page: mainPage } = await launchBrowser(work, { deviceScaleFactor: 2, colorScheme: "dark" }));
  await mainPage.setViewportSize({ width: 1100, height: 720 });
});

after(async () => {
  await context?.close();
  await stopProcess(app);
  await stopProcess(pulse);
  const log = home ? logText() : "";
  if (work) {
    for (const line of appOutput.trim().split("\n")) console.log(`app: ${line}`);
    for (const line of log.trim().split("\n").slice(-80)) console.log(`log: ${line}`);
    // Keep the screenshots when they are in the work folder only if asked to.
    rmSync(join(work, "home"), { recursive: true, force: true });
    if (process.env.ORVIX_E2E_SCREENSHOTS) rmSync(work, { recursive: true, force: true });
  }
});

test("the main window's page shows the sidebar and every route with the real core", async () => {
  await mainPage.goto(mainUrl);
  await mainPage.waitForSelector('.app-frame[data-route-key="settings"] [data-screen="settings"]');
  // A browser tab: no title-bar band and an opaque page.
  const frame = await mainPage.evaluate(() => ({
    host: document.documentElement.dataset.host,
    runtime: document.documentElement.dataset.runtime,
    titlebar: document.querySelector("[data-titlebar]").getBoundingClientRect().height,
    header: document.querySelector("[data-pane-header]").getBoundingClientRect().top,
    background: getComputedStyle(document.body).backgroundColor,
  }));
  assert.deepEqual(
    { host: frame.host, titlebar: frame.titlebar, header: frame.header },
    { host: "browser", titlebar: 0, header: 0 },
  );
  assert.notEqual(frame.background, "rgba(0, 0, 0, 0)");
  await waitFor(async () => (await mainPage.evaluate(() => document.documentElement.dataset.runtime)) === "desktop", "the runtime marker");
  // A shell window under a transparent title bar keeps a band for the window buttons; one whose
  // frame the window manager draws keeps none.
  const band = () => mainPage.evaluate(() => document.querySelector("[data-titlebar]").getBoundingClientRect().height);
  await mainPage.evaluate(() => document.documentElement.removeAttribute("data-host"));
  assert.equal(await band(), 36);
  await mainPage.evaluate(() => (document.documentElement.dataset.windowFrame = "system"));
  assert.equal(await band(), 0);
  await mainPage.evaluate(() => {
    delete document.documentElement.dataset.windowFrame;
    document.documentElement.dataset.host = "browser";
  });

  const links = await mainPage.$$eval("[data-sidebar] nav a", (as) => as.map((a) => [a.textContent, a.getAttribute("href")]));
  assert.deepEqual(links, [
    ["Settings", "#/settings"],
    ["History", "#/history"],
    ["Dictionary", "#/dictionary"],
    ["Diagnostics", "#/diagnostics"],
    ["Models", "#/models"],
  ]);

  // The permission badge follows the core's own snapshot.
  const snapshot = await coreRequest("get_diagnostics_snapshot");
  const missing = Object.values(snapshot.permissions).some((granted) => granted === false);
  await waitFor(
    async () => (await mainPage.$('[data-nav-key="diagnostics"] [data-variant="warning"]')) !== null === missing,
    "the Diagnostics badge",
  );

  const title = () => mainPage.$eval("[data-pane-header] h1", (h) => h.textContent);
  for (const [hash, screen, heading, finalHash] of [
    ["#/history", "history", "History", "#/history"],
    ["#/dictionary", "dictionary", "Dictionary", "#/dictionary"],
    ["#/diagnostics", "diagnostics", "Diagnostics", "#/diagnostics"],
    ["#/models", "models", "Models", "#/models"],
    ["#/assistant", "assistant", "Assistant", "#/assistant"],
    ["#/whisper", "models", "Models", "#/models"],
    ["#/hotkeys", "settings", "Settings", "#/settings?section=hotkeys"],
    ["#/integrations", "settings", "Settings", "#/settings"],
    ["#/", "settings", "Settings", "#/settings"],
    ["#/no/such/screen", "not-found", "Page Not Found", "#/no/such/screen"],
  ]) {
    await mainPage.evaluate((h) => (window.location.hash = h), hash);
    await mainPage.waitForSelector(`[data-screen="${screen}"]`);
    assert.equal(await title(), heading, hash);
    assert.equal(new URL(mainPage.url()).hash, finalHash);
  }
  await mainPage.click("text=Back to Settings");
  await mainPage.waitForSelector('[data-screen="settings"]');

  await mainPage.click('[data-nav-key="history"]');
  await mainPage.waitForSelector('[data-screen="history"]');
  await mainPage.click('[data-nav-key="settings"]');
  await mainPage.waitForSelector('[data-screen="settings"]');
  await mainPage.mouse.move(700, 400);
  await shoot(mainPage, "main-layout-dark", 0.05);
  await mainPage.emulateMedia({ colorScheme: "light" });
  await mainPage.waitForTimeout(400); // the colour transitions
  await shoot(mainPage, "main-layout-light", 0.05);
  await mainPage.emulateMedia({ colorScheme: "dark" });
});

test("the HUD page at 260 x 120 follows a real dictation, and a click while listening stops it", async () => {
  assert.ok(existsSync(whisperCli), `whisper-cli is missing at ${whisperCli} (scripts/build places it there)`);
  // Whisper, with the scripted model the environment names.
  const config = await coreRequest("set_active_stt_model", { modelId: "large-v3-turbo" });
  assert.equal(config.sttProvider, "whisper");

  hudPage = await context.newPage();
  await hudPage.setViewportSize({ width: 260, height: 120 });
  // The HUD's page beside the main window's, under the launch's path.
  await hudPage.goto(`${origin}${new URL("../hud/", mainUrl).pathname}`);
  await hudPage.waitForSelector("[data-hud-view] button.orvix-hud-anim");
  assert.equal(await hudPage.evaluate(() => document.documentElement.dataset.window), "hud");
  // The pill keeps the HUD window's size (the configuration's medium) on the tab's background.
  const box = await hudPage.$eval("button.orvix-hud-anim", (b) => b.getBoundingClientRect().toJSON());
  assert.deepEqual([Math.round(box.width), Math.round(box.height)], [186, 60]);
  await waitFor(async () => (await pillState())?.state === "idle", "the idle HUD");
  assert.equal((await pillState()).visible, "0");
  await shoot(hudPage, "hud-idle", 0.005);

  // Every state the page shows, as it shows it.
  await hudPage.evaluate(() => {
    window.__seen = [];
    const pill = document.querySelector("button.orvix-hud-anim");
    const note = () => {
      const state = pill.dataset.state;
      if (window.__seen[window.__seen.length - 1] !== state) window.__seen.push(state);
    };
    new MutationObserver(note).observe(pill, { attributes: true, attributeFilter: ["data-state"] });
    note();
  });

  await coreRequest("start_dictation");
  await waitFor(async () => (await pillState())?.state === "listening", "the listening HUD", 10000);
  assert.deepEqual(await pillState(), { state: "listening", visible: "1", label: "Stop dictation" });

  // Speech into the microphone: the waveform's bars rise.
  const quiet = await waveformInk();
  const playing = spawn("paplay", [`--device=${SINK}`, join(work, "phrase.wav")], {
    env: { ...process.env, PULSE_SERVER: pulseServer },
    stdio: "ignore",
  });
  await waitFor(async () => {
    const snapshot = await coreRequest("get_diagnostics_snapshot");
    return snapshot.micPeak > 0.05;
  }, "the microphone level to rise", 10000);
  // Keep the liveliest frame while the phrase plays.
  let loudest = 0;
  let best = null;
  const playedUntil = Date.now() + 2000;
  while (Date.now() < playedUntil) {
    const ink = await waveformInk();
    if (ink > loudest) {
      loudest = ink;
      best = await hudPage.screenshot();
    }
    await hudPage.waitForTimeout(60);
  }
  assert.ok(loudest > quiet * 1.5 && loudest > 0, `the waveform follows the voice (quiet ${quiet}, loudest ${loudest})`);
  await checkShot(best, "hud-listening");
  await new Promise((resolve) => playing.once("exit", resolve));

  // A click on the pill while listening stops the dictation.
  await hudPage.click("button.orvix-hud-anim");
  await waitFor(() => logText().includes("core_request start: stop_dictation"), "the HUD's stop request in the log");
  await waitFor(async () => (await pillState())?.state === "processing", "the processing HUD", 10000);
  assert.deepEqual(await pillState(), { state: "processing", visible: "1", label: "Dictation processing" });
  await hudPage.waitForTimeout(300);
  await shoot(hudPage, "hud-processing");

  await waitFor(async () => (await pillState())?.state === "idle", "the HUD back at idle", 30000);
  const seen = await hudPage.evaluate(() => window.__seen);
  assert.deepEqual(seen, ["idle", "listening", "processing", "idle"]);
  const snapshot = await coreRequest("get_diagnostics_snapshot");
  assert.equal(snapshot.lastFinal.trim().toLowerCase().replace(/[.!?]$/, ""), SENTENCE);
  if (existsSync(whisperCli)) {
    assert.equal(readFileSync(join(work, "whisper-sigblk.txt"), "utf8").trim(), "SigBlk:\t0000000000000000");
  }
  await shoot(hudPage, "hud-idle-after", 0.005);
});

test("the HUD takes its size from the core's configuration", async () => {
  await coreRequest("set_hud_size", { size: "large" });
  await waitFor(
    async () => Math.round(await hudPage.$eval("button.orvix-hud-anim", (b) => b.getBoundingClientRect().width)) === 219,
    "the large HUD",
  );
  await coreRequest("set_hud_size", { size: "medium" });
});
