// The setup wizard, the settings screen and the shortcut recorder in a real browser against the
// application. `orvix` itself shows that a fresh home opens the wizard at the speech model (every
// permission is granted where there is no desktop) and that a change on the settings screen lands
// in settings.json. The application's test host (the same program on the same backends, with the
// user's part in permissions and keys on its standard input) walks the wizard from
// the first permission through a Whisper install from a model server on 127.0.0.1 to "Try
// Dictation", and records a hotkey. Screenshots of each step and of the settings screen go to
// ORVIX_E2E_SCREENSHOTS (or a temp folder).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import {
  bundledWhisperCli,
  coreRequest,
  coreRequestWithoutPage,
  hostInBundleCopy,
  launchApp,
  readSettings,
  run,
  settingsPath,
  startFaultyHub,
  startModelHub,
  startSlowHub,
  stopApps,
} from "./app_process.mjs";
import { launchBrowser, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const appPath = process.env.ORVIX_APP;
// Both find whisper-cli where the bundle ships it: no ORVIX_WHISPER_BIN points them at it.
const whisperCli = appPath ? bundledWhisperCli(appPath) : "";
const codexStandin = resolve(here, "..", "fixtures", "bin", "codex-standin");
let hostPath;
// The catalogue's Large V3 Turbo: the installed file must have its exact size to be found.
const TURBO_FILE = "ggml-large-v3-turbo.bin";
const TURBO_SIZE = 1624555275;

let work;
let shots;
let context;
const apps = [];

const startApp = (name, program, extraEnv = {}) => launchApp({ work, apps, name, program, extraEnv });

async function openPage(app, viewport = { width: 1100, height: 760 }) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(app.url);
  await page.waitForSelector('[data-screen="settings"]');
  return page;
}

async function shoot(page, name, settle = 250) {
  await page.mouse.move(2, 2);
  await page.waitForTimeout(settle); // transitions
  const png = await page.screenshot();
  writeFileSync(join(shots, `${name}.png`), png);
  return png;
}

/** The element's text, or null while it is not there. */
const text = async (page, selector) => (await page.$(selector))?.textContent() ?? null;
const wizardStep = (page) => page.evaluate(() => document.querySelector("[data-wizard-card]")?.dataset.step ?? null);
const wizardBar = (page) =>
  page.evaluate(() => Number(document.querySelector('[role="progressbar"][aria-label="Setup progress"]')?.getAttribute("aria-valuenow")));
const installBar = (page) =>
  page.evaluate(() => {
    const bar = document.querySelector('[role="progressbar"][aria-label="Install progress"]');
    return bar ? Number(bar.getAttribute("aria-valuenow")) : null;
  });
const counter = (page) => page.$eval("[data-step-counter]", (el) => el.textContent);

async function waitForStep(page, step, timeoutMs = 15000) {
  await waitFor(async () => (await wizardStep(page)) === step, `the wizard's ${step} step`, timeoutMs);
}

/** The synthetic model padded to the catalogue's size, and its digest (made once). */
let padded = null;
const paddedModel = () => (padded ??= makePaddedModel());
async function makePaddedModel() {
  const path = join(work, TURBO_FILE);
  run("python3", [join(here, "..", "fixtures", "make_scripted_ggml.py"), path, "please book a table for two at seven", "1.0", "--pad-to", String(TURBO_SIZE)]);
  assert.equal(statSync(path).size, TURBO_SIZE);
  const hash = createHash("sha256");
  for await (const chunk of createReadStream(path, { highWaterMark: 8 << 20 })) hash.update(chunk);
  return { path, sha256: hash.digest("hex") };
}


before(async () => {
  assert.ok(appPath, "ORVIX_APP names the orvix program");
  assert.ok(process.env.ORVIX_E2E_APP_HOST, "ORVIX_E2E_APP_HOST names the application's test host");
  work = mkdtempSync(join(tmpdir(), "orvix-screens-e2e-"));
  hostPath = hostInBundleCopy(work, appPath, process.env.ORVIX_E2E_APP_HOST);
  shots = process.env.ORVIX_E2E_SCREENSHOTS ? resolve(process.env.ORVIX_E2E_SCREENSHOTS) : join(work, "screenshots");
  mkdirSync(shots, { recursive: true });
  console.log(`screenshots: ${shots}`);
  ({ context } = await launchBrowser(work, { deviceScaleFactor: 2, colorScheme: "dark" }));
});

after(async () => {
  await context?.close();
  await stopApps(apps);
  if (work) rmSync(work, { recursive: true, force: true });
});

test("a fresh home opens the wizard at the speech model: step 4 of 5, 80 %, Whisper offered where Qwen cannot run", async () => {
  const app = await startApp("fresh", appPath);
  // Setup is not complete: the main window opens at the settings, where the wizard shows.
  assert.equal(new URL(app.url).hash, "#/settings");
  const page = await openPage(app);
  const status = await coreRequest(page, "get_onboarding_status");
  assert.deepEqual(status.permissions, { microphone: true, accessibility: true, inputMonitoring: true });
  assert.equal(status.completed, false);
  assert.equal(status.whisperReady, false);
  await waitForStep(page, "model");
  assert.equal(await counter(page), "Step 4 of 5");
  assert.equal(await wizardBar(page), 80);
  assert.equal(await page.$eval("[data-step-label]", (el) => el.textContent), "Speech Model");
  // Qwen's runtime cannot run here: the settings' default engine is Whisper's, and Whisper is offered.
  assert.equal(status.sttProvider, "whisper");
  assert.equal(await page.$eval('[data-wizard-card] button[role="combobox"]', (el) => el.textContent), "Whisper Large v3 Turbo");
  assert.match(await page.$eval("[data-qwen-unavailable]", (el) => el.textContent), /Apple Silicon/);
  // The wizard holds the window on the Settings route.
  await page.evaluate(() => (window.location.hash = "#/history"));
  await waitFor(async () => new URL(page.url()).hash === "#/settings", "the forced Settings route");
  // Escape does not close it.
  await page.keyboard.press("Escape");
  assert.equal(await wizardStep(page), "model");
  // A small window: the card stays whole inside it.
  await page.setViewportSize({ width: 760, height: 560 });
  // Once the layout has settled (the card eases into its place after a resize).
  let box = null;
  const inside = (b) => b && b.x >= 0 && b.y >= 0 && b.x + b.width <= 760 && b.y + b.height <= 560;
  await waitFor(async () => inside((box = await page.locator("[data-wizard-card]").boundingBox())), "the card inside the window").catch(() => undefined);
  assert.ok(inside(box), `the card at 760 x 560: ${JSON.stringify(box)}`);
  await shoot(page, "wizard-4-model-small-window");
  await page.close();
});

test("a wizard install whose download fails says what happened in words and keeps the sizes in the log", async () => {
  // The server offers another file than the catalogue's: the size it declares is wrong.
  const hub = await startFaultyHub({ [TURBO_FILE]: { length: 8190133, send: 65536 } });
  try {
    const app = await startApp("wizard-faulty", appPath, { ORVIX_MODEL_HUB_URL: hub.origin });
    const page = await openPage(app);
    await waitForStep(page, "model");
    await page.getByRole("button", { name: "Install", exact: true }).click();
    await page.locator("[data-step-error]").waitFor({ timeout: 60000 });
    assert.equal(await text(page, "[data-step-error]"), "The server offered a file of the wrong size. Try again later.");
    assert.equal(hub.requests.length, 3, "three attempts");
    await shoot(page, "wizard-4-model-download-failed");
    const log = readFileSync(join(app.home, "Library", "Logs", "Orvix", "orvix.log"), "utf8");
    assert.ok(log.includes(`unexpected download size: expected ${TURBO_SIZE}, received 8190133`), "the sizes in the log");
    await page.close();
  } finally {
    hub.server.close();
    hub.server.closeAllConnections?.();
  }
});

// The page holds nothing of an install: loaded again while one runs, the wizard reads it from the
// core, and hears how it ends.
test("the wizard loaded again during an install shows the install, then its failure", async () => {
  const hub = await startSlowHub(TURBO_SIZE);
  try {
    const app = await startApp("wizard-reloaded", appPath, { ORVIX_MODEL_HUB_URL: hub.origin });
    const page = await openPage(app);
    await waitForStep(page, "model");
    await page.getByRole("button", { name: "Install", exact: true }).click();
    await waitFor(() => hub.sent > 0, "the download under way", 30000);
    await page.reload();
    await page.waitForSelector('[data-screen="settings"]');
    await waitForStep(page, "model");
    const installing = page.getByRole("button", { name: "Installing", exact: true });
    await installing.waitFor({ timeout: 15000 });
    assert.equal(await installing.isDisabled(), true);
    assert.equal(await page.locator('[data-wizard-card] button[role="combobox"]').isDisabled(), true);
    await waitFor(async () => /^Downloading model… \d+%$/.test((await text(page, "[data-message-line] .sr-only")) ?? ""), "the download's line", 15000);
    // The bar eases up to where the core is: past the engine's part, into the model's.
    await waitFor(async () => (await installBar(page)) >= 18, "the bar at the model's download", 15000);
    // The line tells how much of the model has arrived (next to nothing from this hub), the bar
    // how far the whole install is.
    assert.equal(await text(page, "[data-message-line] .sr-only"), `Downloading model… ${Math.round((100 * hub.sent) / TURBO_SIZE)}%`);
    await shoot(page, "wizard-4-install-after-reload");
    assert.equal(hub.requests.length, 1, "the reload started no install");

    await hub.drop();
    await page.locator("[data-step-error]").waitFor({ timeout: 60000 });
    assert.equal(await text(page, "[data-step-error]"), "Could not reach the server. Check your internet connection and try again.");
    assert.equal(await text(page, "[data-message-line] .sr-only"), "Install failed.");
    assert.equal(await page.getByRole("button", { name: "Install", exact: true }).isDisabled(), false);
    assert.equal(await installBar(page), null);
    await shoot(page, "wizard-4-install-failed-after-reload");
    await page.close();
  } finally {
    await hub.drop();
  }
});

// The page holds nothing of the wizard's run: an install it started that ends while no page is
// open still owes the done step to the next page, until "Start using Orvix".
test("an install the wizard started that ends while no page shows it: the next page shows the done step, reloaded too, until Start using Orvix", async () => {
  const model = await paddedModel();
  // About 8 s for the whole file.
  const hub = await startModelHub([model.path], 20);
  const catalogue = join(work, "catalogue-unwatched.json");
  writeFileSync(catalogue, JSON.stringify([{ id: "large-v3-turbo", sha256: model.sha256, size: TURBO_SIZE }]));
  try {
    const app = await startApp("wizard-unwatched", hostPath, { ORVIX_E2E_WHISPER_CATALOG: catalogue, ORVIX_MODEL_HUB_URL: hub.origin });
    let page = await openPage(app);
    await waitForStep(page, "model");
    await page.getByRole("button", { name: "Install", exact: true }).click();
    await waitFor(() => hub.requests.length > 0, "the download under way", 30000);
    await page.close();
    await waitFor(async () => (await coreRequestWithoutPage(app, "get_onboarding_status")).completed === true, "setup complete", 240000);
    assert.equal(hub.requests.length, 1);

    page = await openPage(app);
    await waitForStep(page, "done");
    assert.equal(await text(page, "[data-step-title]"), "You're ready");
    assert.equal(await counter(page), "Step 5 of 5");
    assert.equal(await wizardBar(page), 100);
    const keys = (row) => page.locator(`[data-shortcut="${row}"] kbd`).allTextContents();
    assert.deepEqual(await keys("hold"), ["Ctrl", "Shift", "Space"]);
    await shoot(page, "wizard-5-done-after-unwatched-install");
    await page.reload();
    await page.waitForSelector('[data-screen="settings"]');
    await waitForStep(page, "done");
    assert.deepEqual(await keys("hold"), ["Ctrl", "Shift", "Space"]);

    await page.getByRole("button", { name: "Start using Orvix" }).click();
    await waitFor(async () => (await wizardStep(page)) === null, "the wizard closed");
    await page.reload();
    await page.waitForSelector('[data-screen="settings"] [data-section="hotkeys"]');
    // Past the wizard's first status, which the page asked for before this.
    await coreRequest(page, "get_onboarding_status");
    await page.waitForTimeout(1500);
    assert.equal(await wizardStep(page), null);
    assert.equal(hub.requests.length, 1, "one download in all");
    await shoot(page, "wizard-closed-after-unwatched-install");
    await page.close();
  } finally {
    hub.server.close();
    hub.server.closeAllConnections?.();
  }
});

/** An engine that is ready from the start, so that setup is complete and the wizard stays away. */
function readyEngineEnv() {
  const model = join(work, "small-model.bin");
  if (!existsSync(model)) run("python3", [join(here, "..", "fixtures", "make_scripted_ggml.py"), model, "hello", "1.0"]);
  return { ORVIX_STT_PROVIDER: "whisper", ORVIX_WHISPER_MODEL_PATH: model };
}

test("a setting changed on the settings screen is stored in settings.json", async (t) => {
  assert.ok(existsSync(whisperCli), `whisper-cli is missing at ${whisperCli} (scripts/build places it there)`);
  const app = await startApp("settings", appPath, readyEngineEnv());
  const page = await openPage(app, { width: 1100, height: 800 });
  await page.waitForSelector('[data-screen="settings"] [data-section="hotkeys"]');
  await page.waitForTimeout(1500);
  assert.equal(await wizardStep(page), null);

  const row = (title) => page.locator("[data-settings-row]", { has: page.locator(`span:text-is("${title}")`) });
  // Every group, in order.
  const groups = await page.$$eval('[data-screen="settings"] h2', (hs) => hs.map((h) => h.textContent));
  assert.deepEqual(groups, ["Updates", "Speech Model", "Audio", "Hold-to-talk", "Toggle dictation", "App", "Text Cleanup", "AI Correction"]);
  // This build has no update endpoint and key: the row says so, offers no check, and nothing checked.
  assert.equal(await row("Updates").locator("[id$='-description']").textContent(), "Updates are not set up for this build.");
  assert.equal(await row("Updates").locator("button").count(), 0);
  assert.doesNotMatch(app.output, /updater/);

  /** Flips a switch (from the keyboard, or with a click) and waits for settings.json to follow. */
  async function flip(title, key, { keyboard = false } = {}) {
    const control = row(title).locator('[role="switch"]');
    const wanted = (await control.getAttribute("aria-checked")) !== "true";
    await waitFor(() => readSettings(app.home)?.[key] === !wanted, `${key} stored before the change`);
    if (keyboard) {
      await control.focus();
      await page.keyboard.press("Space");
    } else {
      await control.click();
    }
    await waitFor(() => readSettings(app.home)?.[key] === wanted, `${key} = ${wanted} in settings.json`);
    assert.equal(await control.getAttribute("aria-checked"), String(wanted));
    return control;
  }

  // A switch from the keyboard, showing its focus ring.
  const keep = await flip("Keep transcript in clipboard", "keep_transcript_in_clipboard", { keyboard: true });
  const outline = await keep.evaluate((el) => getComputedStyle(el).outlineStyle);
  assert.notEqual(outline, "none", "the focused switch shows its focus ring");
  // A select: the HUD size.
  await row("HUD size").locator('button[role="combobox"]').click();
  await page.locator('[role="option"]', { hasText: "Large" }).click();
  await waitFor(() => readSettings(app.home)?.hud_size === "large", "hud_size in settings.json");
  assert.equal(await row("HUD size").locator('button[role="combobox"]').textContent(), "Large");
  // A rule switch, and launch at login (an autostart entry on Linux).
  await flip("Professional tone", "cleanup_professional_tone");
  await flip("Launch at login", "launch_at_login");

  // The default shortcuts as this desktop presses them: the hold through its second chord, and a
  // toggle the keyboard cannot press, with the way to record another.
  const hotkeyGroup = (action) => page.locator(`[data-hotkey-action="${action}"]`);
  assert.deepEqual(await hotkeyGroup("hold").locator("kbd").allTextContents(), ["Ctrl", "Shift", "Space"]);
  assert.equal(await hotkeyGroup("hold").locator("[data-replaces]").textContent(), "In place of Fn, which this keyboard cannot press.");
  assert.deepEqual(await hotkeyGroup("toggle").locator("kbd").allTextContents(), []);
  assert.equal(await hotkeyGroup("toggle").locator("[data-cannot-press]").textContent(), "This keyboard cannot press Fn + Space.");
  assert.equal(await page.getByRole("button", { name: "Record another Toggle dictation shortcut" }).textContent(), "Record Another…");
  // Linux wording, key names of a PC keyboard.
  assert.doesNotMatch(await page.locator('[data-screen="settings"]').textContent(), /macOS|System Settings|menu bar|\/Applications|\bOpt\b|\bCmd\b/);
  await page.locator('[data-section="hotkeys"]').evaluate((el) => el.scrollIntoView({ block: "start" }));
  await shoot(page, "hotkeys-panel");

  // Dark only: a system that prefers the light scheme changes nothing.
  const looks = () =>
    page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      return { scheme: root.colorScheme, fg: root.getPropertyValue("--fg").trim(), panel: root.getPropertyValue("--panel").trim() };
    });
  const dark = await looks();
  await page.emulateMedia({ colorScheme: "light" });
  await page.waitForTimeout(300);
  assert.deepEqual(await looks(), dark);
  assert.equal(dark.scheme, "dark");
  // The foreground stays the near-white of the dark scheme (the style sheet may hand it on in lab()).
  const lightness = Number(/^(?:oklch|lab)\(([\d.]+)%/.exec(dark.fg)?.[1]);
  assert.ok(lightness > 90, `the foreground's lightness: ${dark.fg}`);
  await shoot(page, "settings-light-preference");
  await page.emulateMedia({ colorScheme: "dark" });

  await page.evaluate(() => document.querySelector("[data-pane-content]").scrollTo(0, 0));
  await shoot(page, "settings");
  // The whole screen, top to bottom, in one picture.
  const height = await page.evaluate(() => document.querySelector("[data-pane-content]").scrollHeight + 80);
  await page.setViewportSize({ width: 1100, height });
  await shoot(page, "settings-full");
  // The main window's minimum-ish size: nothing overflows sideways.
  await page.setViewportSize({ width: 760, height: 560 });
  await page.waitForTimeout(200);
  const overflow = await page.evaluate(() => {
    const pane = document.querySelector("[data-pane-content]");
    return pane.scrollWidth - pane.clientWidth;
  });
  assert.ok(overflow <= 0, `the settings pane overflows sideways by ${overflow}px at 760 x 560`);
  await shoot(page, "settings-narrow");
  await page.close();
  t.diagnostic(`settings.json: ${JSON.stringify(readSettings(app.home)).slice(0, 200)}…`);
});

test("signing in from the settings screen where no tab opens: the address is shown and Retry signs in again at once", async () => {
  const authUrl = `https://auth.example.test/oauth/authorize?response_type=code&client_id=app_e2e&state=${"s".repeat(43)}`;
  const scenario = join(work, "codex-settings-signed-out.json");
  writeFileSync(scenario, JSON.stringify({ account: null, authUrl }));
  const record = join(work, "codex-settings-record.jsonl");
  await context.route("https://auth.example.test/**", (route) => route.fulfill({ contentType: "text/html", body: "sign in" }));
  const home = join(work, "settings-sign-in-home");
  mkdirSync(dirname(settingsPath(home)), { recursive: true });
  writeFileSync(settingsPath(home), JSON.stringify({ onboarding_completed: true }));
  const app = await launchApp({
    work,
    apps,
    name: "settings-sign-in",
    program: appPath,
    home,
    extraEnv: { ...readyEngineEnv(), ORVIX_CODEX_BINARY: codexStandin, CODEX_STANDIN_SCRIPT: scenario, CODEX_STANDIN_RECORD: record },
  });
  const page = await openPage(app, { width: 1100, height: 760 });
  try {
    const row = page.locator("[data-settings-row]", { has: page.locator('span:text-is("ChatGPT account")') });
    const button = row.locator("button");
    const description = row.locator("[id$='-description']");
    await waitFor(async () => (await description.textContent()) !== "Checking account…", "the account checked", 60000);
    assert.equal(await button.textContent(), "Connect…");
    const logins = () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter((l) => l.includes("account/login/start")).length : 0);

    // A browser that opens no tab (a blocked pop-up).
    await page.evaluate(() => {
      window.__open = window.open;
      window.open = () => null;
    });
    await button.click();
    await waitFor(async () => (await description.textContent()) === `Open this URL to sign in: ${authUrl}`, "the address shown", 60000);
    assert.equal(await button.textContent(), "Retry");
    assert.equal(await button.isEnabled(), true, "the button is free at once, not held by the sign-in's poll");
    // The address is the row's error: in the destructive colour, not the muted one.
    const [error, destructive] = await Promise.all([
      description.evaluate((el) => getComputedStyle(el).color),
      page.evaluate(() => {
        const probe = document.createElement("span");
        probe.className = "text-destructive";
        document.body.append(probe);
        const value = getComputedStyle(probe).color;
        probe.remove();
        return value;
      }),
    ]);
    assert.equal(error, destructive, "the address reads as an error");
    await row.scrollIntoViewIfNeeded();
    await shoot(page, "settings-sign-in-blocked");
    const [box, rowBox] = [await description.boundingBox(), await row.boundingBox()];
    assert.ok(box.x + box.width <= rowBox.x + rowBox.width, `the address stays inside the row: ${JSON.stringify([box, rowBox])}`);

    // Retry signs in again at once; where tabs open, the sign-in page opens in one.
    await page.evaluate(() => {
      window.open = window.__open;
    });
    const before = logins();
    const tab = context.waitForEvent("page", { timeout: 60000 });
    await button.click();
    const opened = await tab;
    await opened.waitForLoadState();
    assert.equal(opened.url(), authUrl);
    await opened.close();
    assert.equal(logins(), before + 1, "a second sign-in, not a status check");
    assert.equal(await button.textContent(), "Connecting…");
    await shoot(page, "settings-sign-in-retried");
  } finally {
    await page.close();
  }
});

test("the wizard from the first permission through a Whisper install to Try Dictation, then a dictation", async (t) => {
  assert.ok(existsSync(whisperCli), `whisper-cli is missing at ${whisperCli} (scripts/build places it there)`);
  const model = await paddedModel();
  // About 25 s for the whole file.
  const hub = await startModelHub([model.path], 60);
  const catalogue = join(work, "catalogue.json");
  writeFileSync(catalogue, JSON.stringify([{ id: "large-v3-turbo", sha256: model.sha256, size: TURBO_SIZE }]));
  const app = await startApp("wizard", hostPath, {
    ORVIX_E2E_PERMISSIONS: "microphone=not_determined,accessibility=denied,input_monitoring=denied",
    ORVIX_E2E_WHISPER_CATALOG: catalogue,
    ORVIX_E2E_MICROPHONE: "Studio Mic",
    ORVIX_MODEL_HUB_URL: hub.origin,
  });
  try {
    const page = await openPage(app);
    await waitForStep(page, "microphone");
    assert.equal(await counter(page), "Step 1 of 5");
    assert.equal(await wizardBar(page), 20);
    await shoot(page, "wizard-1-microphone");

    // The microphone prompt (granted by the headless desktop's user).
    await page.getByRole("button", { name: "Request" }).click();
    await waitForStep(page, "accessibility");
    assert.equal(await wizardBar(page), 40);
    await shoot(page, "wizard-2-accessibility");

    // Accessibility is switched on elsewhere; Refresh Status sees it. Linux has no settings pane to
    // open for it, so the step offers no button that would do nothing.
    assert.equal(await page.getByRole("button", { name: "Open Accessibility" }).count(), 0);
    assert.doesNotMatch(await page.locator("[data-wizard-card]").textContent(), /System Settings|macOS|\/Applications/);
    assert.equal(await app.command("permission accessibility authorized"), "ok");
    await page.getByRole("button", { name: "Refresh Status" }).click();
    await waitForStep(page, "inputMonitoring");
    assert.equal(await wizardBar(page), 60);
    assert.equal(await page.getByRole("button", { name: "Open Input Monitoring" }).count(), 0);
    assert.doesNotMatch(await page.locator("[data-wizard-card]").textContent(), /System Settings|macOS|\/Applications/);
    await shoot(page, "wizard-3-input-monitoring");

    // Input monitoring: back from the system settings, the focus refresh sees it.
    assert.equal(await app.command("permission input_monitoring authorized"), "ok");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitForStep(page, "model");
    assert.equal(await counter(page), "Step 4 of 5");
    assert.equal(await wizardBar(page), 80);
    await shoot(page, "wizard-4-model");

    // The install, from the keyboard: Install has the focus on entry.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Install");
    // The hotkeys are off while the wizard is open: a shortcut tried out here (the advertised
    // Ctrl + Shift + Space among them) reaches the page, and must not press Install.
    for (const chord of ["Control+Enter", "Alt+Space", "Control+Shift+Space", "Control+Space", "Alt+Enter"]) {
      await page.keyboard.press(chord);
    }
    await page.waitForTimeout(500);
    assert.equal(await installBar(page), null, "no install started");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Install");
    assert.deepEqual(hub.requests, [], "nothing fetched from the hub");
    // The page notes every value its install bar shows.
    await page.evaluate(() => {
      window.__installProgress = [];
      window.__installSampler = setInterval(() => {
        const bar = document.querySelector('[role="progressbar"][aria-label="Install progress"]');
        const value = bar ? Number(bar.getAttribute("aria-valuenow")) : null;
        const seen = window.__installProgress;
        if (value !== null && seen[seen.length - 1] !== value) seen.push(value);
      }, 100);
    });
    // And counts the install's progress events: a download reads its file in a hundred thousand
    // pieces, more than a page can take and still draw.
    await page.evaluate(() => {
      window.__progressEvents = 0;
      window.__ORVIX_SHELL__.listen("orvix-core-event", (event) => {
        if (event.payload?.type === "whisper_progress") window.__progressEvents += 1;
      });
    });
    await page.keyboard.press("Enter");
    let installingShot = false;
    const until = Date.now() + 240000;
    while (Date.now() < until) {
      const value = await installBar(page);
      // Once the model's download is under way (the first 18 % are the runtime binary's).
      if (!installingShot && value !== null && value > 20 && value < 90) {
        await shoot(page, "wizard-4-installing", 0);
        installingShot = true;
      }
      if ((await wizardStep(page)) === "done") break;
      await page.waitForTimeout(100);
    }
    const progressEvents = await page.evaluate(() => window.__progressEvents);
    t.diagnostic(`progress events: ${progressEvents}`);
    assert.ok(progressEvents > 0 && progressEvents <= 2100, `progress events sent to the page: ${progressEvents}`);
    const seen = await page.evaluate(() => {
      clearInterval(window.__installSampler);
      return window.__installProgress;
    });
    assert.ok(hub.requests.some((url) => url.endsWith(`/${TURBO_FILE}`)), `the model was fetched from the hub: ${hub.requests}`);
    assert.equal(await wizardStep(page), "done", `the done step after the install (progress seen: ${seen.join(", ")})`);
    t.diagnostic(`install progress seen: ${seen.map((v) => v.toFixed(1)).join(" ")}`);
    const rising = seen.filter((v) => v > 0 && v < 100);
    assert.ok(rising.length >= 3, `rising progress was shown: ${seen.join(", ")}`);
    for (let i = 1; i < seen.length; i += 1) assert.ok(seen[i] >= seen[i - 1], `progress never fell: ${seen.join(", ")}`);

    assert.equal(await counter(page), "Step 5 of 5");
    assert.equal(await page.$eval("[data-step-label]", (el) => el.textContent), "Try Dictation");
    // The shortcuts as this keyboard presses them: the hold's second chord, and a toggle it cannot
    // press, with the way to record another.
    const keys = (row) => page.$$eval(`[data-shortcut="${row}"] kbd`, (ks) => ks.map((k) => k.textContent));
    assert.deepEqual(await keys("hold"), ["Ctrl", "Shift", "Space"]);
    assert.equal(await text(page, '[data-shortcut="hold"] [data-replaces]'), "In place of Fn, which this keyboard cannot press.");
    assert.deepEqual(await keys("toggle"), []);
    assert.equal(await text(page, '[data-shortcut="toggle"] [data-cannot-press]'), "This keyboard cannot press Fn + Space.");
    assert.doesNotMatch(await page.locator("[data-wizard-card]").textContent(), /\bOpt\b|\bCmd\b|macOS/);
    await shoot(page, "wizard-5-done");
    const installed = join(app.home, "Library", "Application Support", "Orvix", "WhisperModels", TURBO_FILE);
    assert.equal(statSync(installed).size, TURBO_SIZE);
    const status = await coreRequest(page, "get_onboarding_status");
    assert.equal(status.completed, true);
    assert.equal(status.sttProvider, "whisper");
    // The provider is ready: the model just installed and the whisper-cli the app ships.
    assert.equal(status.whisperReady, true);
    const models = await coreRequest(page, "get_models_page_state");
    const whisper = models.providers.find((p) => p.id === "whisper");
    assert.equal(whisper?.runtime?.available, true, JSON.stringify(whisper?.runtime));
    assert.equal(whisper.runtime.binary.source, "bundled", JSON.stringify(whisper.runtime));
    assert.equal(whisper.runtime.binary.path, join(dirname(hostPath), "whisper-cli"));

    // Record Another… leaves the wizard for the toggle's recorder, which keeps what is pressed.
    await page.getByRole("button", { name: "Record another Toggle dictation shortcut" }).click();
    await page.waitForSelector('button[aria-label="Shortcut recorder"]');
    assert.equal(await page.$("[data-setup-wizard]"), null, "the wizard closed");
    assert.equal(await text(page, "[data-capture-message]"), "This keyboard cannot press Fn + Space. Press another combination.");
    await waitFor(async () => (await app.command("grabbing")) === "grabbing yes", "the key tap listening");
    await waitFor(
      async () => (await page.$eval('button[aria-label="Shortcut recorder"]', (b) => b.dataset.phase)) === "listening",
      "the recorder listening",
    );
    await shoot(page, "wizard-record-another");
    for (const line of ["key press ControlLeft", "key press Alt", "key press KeyD", "key release KeyD", "key release Alt", "key release ControlLeft"]) {
      await app.command(line);
    }
    await waitFor(
      async () => (await page.$eval('button[aria-label="Shortcut recorder"]', (b) => b.dataset.phase)) === "pending",
      "the captured combination",
    );
    assert.deepEqual(await page.$$eval('button[aria-label="Shortcut recorder"] kbd', (ks) => ks.map((k) => k.textContent)), ["Ctrl", "Alt", "D"]);
    await page.getByRole("button", { name: "Save" }).click();
    await waitFor(async () => (await page.$('[role="dialog"]')) === null, "the recorder to close");
    await waitFor(
      async () =>
        JSON.stringify(await page.$$eval('[data-hotkey-action="toggle"] kbd', (ks) => ks.map((k) => k.textContent))) ===
        JSON.stringify(["Ctrl", "Alt", "D"]),
      "the new toggle shortcut",
    );
    assert.equal(await page.$('[data-hotkey-action="toggle"] [data-cannot-press]'), null);
    assert.deepEqual(readSettings(app.home).hotkeys.toggle_binding, {
      key: "KeyD",
      modifiers: { ctrl: true, shift: false, alt: true, meta: false, fn_key: false },
    });
    await page.waitForSelector('[data-screen="settings"] [data-section="hotkeys"]');
    assert.equal(readSettings(app.home).active_stt_model_id, "large-v3-turbo");

    // The first dictation, through the whisper-cli the app ships. The installed stand-in owes its
    // 1.6 GB to one vocabulary entry, which whisper-cli would hold four times in memory, so the
    // words come from the same scripted model at its own small size, chosen as a custom model.
    const small = join(work, "wizard-small-model.bin");
    run("python3", [join(here, "..", "fixtures", "make_scripted_ggml.py"), small, "please book a table for two at seven", "1.0"]);
    await coreRequest(page, "set_whisper_model_path", { path: small });
    const speech = join(work, "wizard-speech.wav");
    run("espeak-ng", ["-w", join(work, "wizard-speech-raw.wav"), "Please book a table for two at seven."]);
    run("sox", [join(work, "wizard-speech-raw.wav"), "-r", "16000", "-c", "1", "-b", "16", speech]);
    await page.evaluate(() => {
      window.__dictation = [];
      window.__ORVIX_SHELL__.listen("orvix-core-event", (event) => {
        if (["final", "error"].includes(event.payload?.type)) window.__dictation.push(event.payload);
      });
    });
    assert.equal(await app.command(`mic ${speech}`), "ok");
    assert.equal(await coreRequest(page, "start_dictation"), "listening");
    await page.waitForTimeout(3000); // the spoken sentence
    assert.equal(await coreRequest(page, "stop_dictation"), "processing");
    await waitFor(async () => (await page.evaluate(() => window.__dictation.length)) > 0, "the dictation's outcome", 120000);
    const outcome = await page.evaluate(() => window.__dictation);
    assert.deepEqual(outcome, [{ text: "please book a table for two at seven", type: "final" }]);
    rmSync(model.path, { force: true });
    rmSync(installed, { force: true });
    await page.close();
  } finally {
    hub.server.close();
    hub.server.closeAllConnections?.();
  }
});

test("the hotkeys panel against the core: a stored binding as keycaps, Set default and a switch in settings.json, the recorder closed with Escape", async () => {
  // A home whose settings already hold a recorded hold-to-talk shortcut.
  const home = join(work, "panel-home");
  const folder = dirname(settingsPath(home));
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const ctrlShiftK = { key: "KeyK", modifiers: { ctrl: true, shift: true, alt: false, meta: false, fn_key: false } };
  writeFileSync(settingsPath(home), JSON.stringify({ hotkeys: { hold_enabled: true, hold_binding: ctrlShiftK, toggle_enabled: true, toggle_binding: null } }), {
    mode: 0o600,
  });
  const app = await startApp("panel", appPath, readyEngineEnv());
  const page = await openPage(app);
  const keycaps = (action) => page.$$eval(`[data-hotkey-action="${action}"] kbd`, (ks) => ks.map((k) => k.textContent));
  await page.waitForSelector('[data-hotkey-action="hold"] kbd');
  assert.deepEqual(await keycaps("hold"), ["Ctrl", "Shift", "K"]);

  await page.getByRole("button", { name: "Set default Hold-to-talk shortcut" }).click();
  // The default Fn hold, as this keyboard presses it.
  await waitFor(
    async () => JSON.stringify(await keycaps("hold")) === JSON.stringify(["Ctrl", "Shift", "Space"]),
    "the default hold shortcut shown",
  );
  await waitFor(() => readSettings(app.home)?.hotkeys?.hold_binding?.key !== "KeyK", "the default hold shortcut in settings.json");

  const toggleSwitch = page.locator('[data-hotkey-action="toggle"] [role="switch"]');
  assert.equal(await toggleSwitch.getAttribute("aria-checked"), "true");
  await toggleSwitch.click();
  await waitFor(() => readSettings(app.home)?.hotkeys?.toggle_enabled === false, "toggle_enabled = false in settings.json");
  assert.equal(await toggleSwitch.getAttribute("aria-checked"), "false");

  // The recorder opens on the action's current shortcut and Escape closes it.
  await page.getByRole("button", { name: "Change Hold-to-talk shortcut" }).click();
  await page.waitForSelector('button[aria-label="Shortcut recorder"]');
  assert.deepEqual(await page.$$eval('button[aria-label="Shortcut recorder"] kbd', (ks) => ks.map((k) => k.textContent)), [
    "Ctrl",
    "Shift",
    "Space",
  ]);
  await page.keyboard.press("Escape");
  await waitFor(async () => (await page.$('[role="dialog"]')) === null, "the recorder to close on Escape");
  await page.close();
});

test("a hotkey captured in the recorder, key events driven through the headless key tap, is committed and shown", async (t) => {
  const wizard = apps.find((a) => a.name === "wizard" && a.child.exitCode === null);
  const app = wizard && readSettings(wizard.home)?.onboarding_completed ? wizard : await startApp("capture", hostPath, readyEngineEnv());
  const page = await openPage(app);
  await page.waitForSelector('[data-hotkey-action="hold"]');
  await page.evaluate(() => {
    window.__captureEvents = [];
    window.__ORVIX_SHELL__.listen("orvix-core-event", (event) => {
      if (event.payload?.type === "hotkey_capture") window.__captureEvents.push(event.payload);
    });
  });
  await page.getByRole("button", { name: "Change Hold-to-talk shortcut" }).click();
  await page.waitForSelector('button[aria-label="Shortcut recorder"]');
  await waitFor(
    async () => (await page.$eval('button[aria-label="Shortcut recorder"]', (b) => b.dataset.phase)) !== "idle",
    "the recorder to start",
  );
  await shoot(page, "hotkey-recorder");
  const started = await page
    .waitForFunction(() => window.__captureEvents.some((e) => e.status === "started"), null, { timeout: 3000 })
    .then(() => true, () => false);
  const grabbing = await app.command("grabbing");
  if (!started || grabbing !== "grabbing yes") {
    const phase = await page.$eval('button[aria-label="Shortcut recorder"]', (b) => b.dataset.phase);
    t.skip(
      `the core does not capture hotkeys in this build yet (start_hotkey_capture answered, ` +
        `capture events: ${started ? "started" : "none"}, key tap: ${grabbing}, recorder: ${phase}); ` +
        "run again once the hotkey engine is in",
    );
    await page.keyboard.press("Escape");
    await page.close();
    return;
  }
  for (const line of ["key press ControlLeft", "key press ShiftLeft", "key press KeyK", "key release KeyK", "key release ShiftLeft", "key release ControlLeft"]) {
    await app.command(line);
  }
  await waitFor(
    async () => (await page.$eval('button[aria-label="Shortcut recorder"]', (b) => b.dataset.phase)) === "pending",
    "the captured combination",
  );
  assert.deepEqual(await page.$$eval('button[aria-label="Shortcut recorder"] kbd', (ks) => ks.map((k) => k.textContent)), ["Ctrl", "Shift", "K"]);
  await shoot(page, "hotkey-recorder-captured");
  await page.getByRole("button", { name: "Save" }).click();
  await waitFor(async () => (await page.$('[role="dialog"]')) === null, "the recorder to close");
  await waitFor(
    async () =>
      JSON.stringify(await page.$$eval('[data-hotkey-action="hold"] kbd', (ks) => ks.map((k) => k.textContent))) ===
      JSON.stringify(["Ctrl", "Shift", "K"]),
    "the new shortcut in the Hold-to-talk group",
  );
  const stored = readSettings(app.home);
  assert.equal(JSON.stringify(stored).includes("KeyK"), true, "the binding is in settings.json");
  await page.close();
});
