// The history, dictionary, diagnostics, models and assistant screens in a real browser against
// the application. `orvix` opens a history of ten thousand entries and filters it; the
// application's test host (same program, same backends, a scripted microphone) dictates with a
// scripted Whisper model while the diagnostics screen follows the live events, after the
// dictionary screen saved an entry that the dictation then applies; it installs two Whisper
// models at once from a model server on 127.0.0.1, selects one and deletes the other after
// confirming; and `orvix` runs a request on the assistant screen against the assistant's
// stand-in program. Screenshots of each screen go to ORVIX_E2E_SCREENSHOTS (or a temp folder).
import assert from "node:assert/strict";
import { randomUUID, createHash } from "node:crypto";
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import {
  bundledWhisperCli,
  closedPort,
  coreRequest,
  hostInBundleCopy,
  launchApp,
  readSettings,
  run,
  settingsPath,
  startFaultyHub,
  startModelHub,
  stopApps,
  stopProcess,
} from "./app_process.mjs";
import { launchBrowser, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const appPath = process.env.ORVIX_APP;
// The test host runs from a copy of the bundle and finds whisper-cli where the bundle ships it.
let hostPath;
const whisperCli = appPath ? bundledWhisperCli(appPath) : "";
const codexStandin = resolve(here, "..", "fixtures", "bin", "codex-standin");
const makeModel = join(here, "..", "fixtures", "make_scripted_ggml.py");

let work;
let shots;
let context;
const apps = [];

const dataDir = (home) => join(home, "Library", "Application Support", "Orvix");

/** A home whose setup is done, with these settings (and files) in place before the app starts. */
function preparedHome(name, settings = {}, files = {}) {
  const home = join(work, `${name}-home`);
  mkdirSync(dataDir(home), { recursive: true, mode: 0o700 });
  writeFileSync(settingsPath(home), JSON.stringify({ onboarding_completed: true, ...settings }), { mode: 0o600 });
  for (const [file, text] of Object.entries(files)) writeFileSync(join(dataDir(home), file), text, { mode: 0o600 });
  return home;
}

const startApp = (name, program, extraEnv, home) => launchApp({ work, apps, name, program, extraEnv, home });

async function openPage(app, hash = "#/settings", viewport = { width: 1100, height: 760 }) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(`${app.url.replace(/#.*$/, "")}${hash}`);
  await page.waitForSelector("[data-screen]");
  return page;
}

async function shoot(page, name, settle = 300) {
  await page.mouse.move(2, 2);
  await page.waitForTimeout(settle);
  writeFileSync(join(shots, `${name}.png`), await page.screenshot());
}

/** The screen's whole height in one picture (then back to the given size). */
async function shootFull(page, name, viewport = { width: 1100, height: 760 }) {
  const height = await page.evaluate(() => document.querySelector("[data-pane-content]").scrollHeight + 100);
  await page.setViewportSize({ width: viewport.width, height: Math.max(viewport.height, height) });
  await shoot(page, name);
  await page.setViewportSize(viewport);
}

/** The element's text, or null while it is not there (a screen reloading shows its loading panel). */
const text = async (page, selector) => (await page.$(selector))?.textContent() ?? null;

/** A scripted Whisper model (whatever it hears, it says `words`), made once per name. */
function scriptedModel(name, words, padTo) {
  const path = join(work, name);
  if (!existsSync(path)) run("python3", [makeModel, path, words, "1.0", ...(padTo ? ["--pad-to", String(padTo)] : [])]);
  return path;
}

before(async () => {
  assert.ok(appPath, "ORVIX_APP names the orvix program");
  assert.ok(process.env.ORVIX_E2E_APP_HOST, "ORVIX_E2E_APP_HOST names the application's test host");
  work = mkdtempSync(join(tmpdir(), "orvix-tools-e2e-"));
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

// ---- history ---------------------------------------------------------------------------------

const APPS = [
  { name: "Notes", bundleId: "org.example.notes" },
  { name: "Mail", bundleId: "org.example.mail" },
  { name: "Terminal", bundleId: "org.example.terminal" },
  null,
];
const ENGINES = ["whisperLocal", "parakeetLocal", "qwenLocal"];
const PHRASES = [
  "Schedule the design review for Thursday at ten and send the notes to the team.",
  "Remind me to call the dentist tomorrow morning.",
  "The build is green again after the cache fix.",
  "Ship it.",
  "Please move the weekly sync to Friday afternoon, and book the small room on the second floor for it.",
];

function historyFile(count) {
  const start = Date.parse("2026-12-15T18:00:00.000Z");
  const items = [];
  for (let i = 0; i < count; i += 1) {
    const target = APPS[i % APPS.length];
    const ok = i % 37 !== 5;
    items.push({
      id: randomUUID(),
      createdAt: new Date(start - i * 61_000).toISOString(),
      engineKind: ENGINES[i % 7 === 3 ? 2 : i % 5 === 1 ? 1 : 0],
      insertedText: `${PHRASES[i % PHRASES.length]} (#${i + 1})`,
      ...(target ? { target: { pid: 400 + (i % APPS.length), ...target } } : {}),
      insertOk: ok,
      ...(ok ? {} : { error: "No focused text field accepted the text." }),
    });
  }
  return JSON.stringify({ version: 1, items });
}

test("the history screen opens ten thousand entries at once, keeps only a window of them, and searching filters them", async (t) => {
  const home = preparedHome("history", {}, { "transcription_history.json": historyFile(10000) });
  const app = await startApp("history", appPath, {}, home);
  const page = await openPage(app);
  await page.waitForSelector('[data-screen="settings"]');
  // From the route change to the first cards on screen, as the page measures it.
  const openedMs = await page.evaluate(
    () =>
      new Promise((resolveTime) => {
        const started = performance.now();
        window.location.hash = "#/history";
        const check = () => {
          if (document.querySelector("[data-history-id]")) resolveTime(performance.now() - started);
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
  );
  t.diagnostic(`history screen with 10000 entries shown after ${openedMs.toFixed(0)} ms (goal: under 300 ms)`);
  assert.equal(await text(page, "[data-history-count]"), "10000 item(s)");
  const inDocument = await page.$$eval("[data-history-id]", (cards) => cards.length);
  assert.ok(inDocument > 3 && inDocument < 80, `cards in the document: ${inDocument}`);
  await shoot(page, "history");

  // Scrolled far down, the cards there are drawn and the list stays a window.
  await page.evaluate(() => document.querySelector("[data-pane-content]").scrollTo(0, 600000));
  await page.waitForTimeout(300);
  const far = await page.$$eval("[data-virtual-index]", (rows) => rows.map((r) => Number(r.dataset.virtualIndex)));
  assert.ok(Math.min(...far) > 3000, `rows drawn after scrolling: ${far.slice(0, 5)}`);
  assert.ok(far.length < 80);
  await shoot(page, "history-scrolled");
  await page.evaluate(() => document.querySelector("[data-pane-content]").scrollTo(0, 0));

  // A search by engine: "qwen" finds the Qwen entries though no text holds the word.
  const expectedQwen = JSON.parse(readFileSync(join(dataDir(home), "transcription_history.json"), "utf8")).items.filter(
    (item) => item.engineKind === "qwenLocal",
  ).length;
  await page.getByRole("searchbox", { name: "Search history" }).fill("qwen");
  await waitFor(async () => (await text(page, "[data-history-count]")) === `${expectedQwen} item(s)`, "the qwen filter");
  const engines = await page.$$eval("[data-history-id] p", (ps) => ps.map((p) => p.textContent).filter((s) => s.includes(" · ")));
  assert.ok(engines.length > 0 && engines.every((line) => line.endsWith(" · Qwen3 ASR")), engines.slice(0, 3).join(" | "));
  await page.getByRole("searchbox", { name: "Search history" }).fill("terminal cache fix");
  await waitFor(async () => (await text(page, "[data-history-count]")) === "0 item(s)", "no match");
  // With ten thousand stored, an empty result says that nothing matches, not that there are none.
  const entries = await text(page, "[data-history-entries]");
  assert.match(entries, /No matching transcriptions/);
  assert.match(entries, /Nothing matches “terminal cache fix”\./);
  assert.doesNotMatch(entries, /No transcriptions yet/);
  await shoot(page, "history-no-match");
  await page.getByRole("searchbox", { name: "Search history" }).fill("cache fix");
  await waitFor(async () => (await text(page, "[data-history-count]")) === "2000 item(s)", "the phrase filter");
  await page.getByRole("searchbox", { name: "Search history" }).fill("(#3)");
  await waitFor(async () => (await text(page, "[data-history-count]")) === "1 item(s)", "one entry");
  await page.getByRole("button", { name: "Delete" }).click();
  await waitFor(async () => (await text(page, "[data-history-count]")) === "0 item(s)", "the deleted entry gone");
  await page.getByRole("searchbox", { name: "Search history" }).fill("");
  await waitFor(async () => (await text(page, "[data-history-count]")) === "9999 item(s)", "9999 entries left");
  const stored = JSON.parse(readFileSync(join(dataDir(home), "transcription_history.json"), "utf8")).items;
  assert.equal(stored.length, 9999);
  assert.ok(!stored.some((item) => item.insertedText.endsWith("(#3)")));

  // Clear all asks first.
  await page.getByRole("button", { name: "Clear…" }).click();
  await page.waitForSelector('[role="alertdialog"]');
  assert.match(await text(page, '[role="alertdialog"]'), /Clear all transcription history\? This cannot be undone\./);
  await shoot(page, "history-clear-confirm");
  await page.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await text(page, "[data-history-count]"), "9999 item(s)");
  await page.close();
});

// ---- dictionary and diagnostics, with a dictation ----------------------------------------------

// An entry typed and not saved outlives the screen: through the window's own links to another
// screen and back, and through a reload (which asks first), it is there again as typed, unsaved;
// the core keeps it in the app's data folder until it is saved.
test("an unsaved dictionary entry is there again after the window's links and a reload", async () => {
  const home = preparedHome("draft", { dictionary_user_entries: [{ from: "git hub", to: "GitHub" }] });
  const app = await startApp("draft", appPath, {}, home);
  const page = await openPage(app, "#/dictionary");
  await page.waitForSelector('[data-screen="dictionary"] [data-dictionary-rows]');
  await page.getByRole("button", { name: "Add replacement" }).click();
  await page.keyboard.type("kubernetes  cluster");
  await page.keyboard.press("Enter");
  await page.keyboard.type("K8s cluster");
  assert.equal(await text(page, "[data-dictionary-status]"), "Unsaved changes");
  const draftFile = join(dataDir(home), "dictionary-draft.json");
  await waitFor(() => existsSync(draftFile) && readFileSync(draftFile, "utf8").includes("K8s cluster"), "the draft on disk");
  assert.equal(statSync(draftFile).mode & 0o777, 0o600);

  const shown = async (label) => {
    await page.waitForSelector('[data-screen="dictionary"] [data-dictionary-rows]');
    const heard = page.getByRole("textbox", { name: "Heard phrase" });
    const insert = page.getByRole("textbox", { name: "Insert replacement" });
    assert.deepEqual(await heard.evaluateAll((fields) => fields.map((f) => f.value)), ["git hub", "kubernetes  cluster"], label);
    assert.deepEqual(await insert.evaluateAll((fields) => fields.map((f) => f.value)), ["GitHub", "K8s cluster"], label);
    assert.equal(await text(page, "[data-dictionary-status]"), "Unsaved changes", label);
    assert.equal(await page.getByRole("button", { name: "Save", exact: true }).isDisabled(), false, label);
  };
  for (const other of ["History", "Settings", "Models"]) {
    await page.locator("[data-sidebar] nav a", { hasText: other }).click();
    await page.waitForSelector(`[data-screen="${other.toLowerCase()}"]`);
    await page.locator("[data-sidebar] nav a", { hasText: "Dictionary" }).click();
    await shown(`back from ${other}`);
  }
  await shoot(page, "dictionary-draft-after-links");

  // The reload asks first; let go, the page that loads shows what the core kept.
  let asked = null;
  page.once("dialog", (dialog) => {
    asked = dialog.type();
    void dialog.accept();
  });
  await page.reload();
  assert.equal(asked, "beforeunload");
  await shown("after a reload");
  await shoot(page, "dictionary-draft-after-reload");

  await page.getByRole("button", { name: "Save", exact: true }).click();
  await waitFor(async () => (await text(page, "[data-dictionary-status]")) === "Saved", "the saved entries");
  await waitFor(() => !existsSync(draftFile), "the draft file gone once saved");
  assert.deepEqual(readSettings(home)?.dictionary_user_entries, [
    { from: "git hub", to: "GitHub" },
    { from: "kubernetes  cluster", to: "K8s cluster" },
  ]);
  // Nothing held now: a reload does not ask, and shows the saved entries.
  await page.reload();
  await page.waitForSelector('[data-screen="dictionary"] [data-dictionary-rows]');
  assert.equal(await text(page, "[data-dictionary-status]"), "Saved");
  await page.close();
});

// The Dictionary screen's rows and what each says, as a page shows them.
async function dictionaryShown(page) {
  await page.waitForSelector('[data-screen="dictionary"] [data-dictionary-custom]');
  return page.evaluate(() => ({
    heard: [...document.querySelectorAll('[aria-label="Heard phrase"]')].map((f) => f.value),
    insert: [...document.querySelectorAll('[aria-label="Insert replacement"]')].map((f) => f.value),
    status: document.querySelector("[data-dictionary-status]")?.textContent ?? null,
    error: document.querySelector("[data-dictionary-error]")?.textContent ?? null,
    notice: document.querySelector("[data-dictionary-notice]")?.textContent ?? null,
    saveDisabled: [...document.querySelectorAll("button")].find((b) => b.textContent === "Save")?.disabled ?? null,
  }));
}

/** Adds a row on the page and types both of its fields, key by key. */
async function typeRow(page, heard, insert) {
  await page.getByRole("button", { name: "Add replacement" }).click();
  const last = (name) => page.getByRole("textbox", { name }).last();
  await last("Heard phrase").pressSequentially(heard);
  await last("Insert replacement").pressSequentially(insert);
}

/** Scrolls the pane to the end of the custom rows, where the rows typed are. */
const showLastRows = (page) => page.getByRole("textbox", { name: "Heard phrase" }).last().scrollIntoViewIfNeeded();

const draftFileOf = (home) => join(dataDir(home), "dictionary-draft.json");
const draftHolds = (home, text) => existsSync(draftFileOf(home)) && readFileSync(draftFileOf(home), "utf8").includes(text);

/** Ends the app as a log-out or Ctrl-C does, and starts it again on the same home. */
async function restartApp(app, name) {
  await stopProcess(app.child);
  apps.splice(apps.indexOf(app), 1);
  return startApp(name, appPath, {}, app.home);
}

// What was typed past a saved list's limits is a draft all the same: 45 Cyrillic letters (90
// bytes, past the 80 a saved text may have) and a 201st row come back as typed, with the same
// message and Save disabled, after a reload and after a restart.
test("rows typed past the saved entries' limits come back as typed, with their messages, after a reload and a restart", async () => {
  const saved = Array.from({ length: 199 }, (_, i) => ({ from: `term ${i + 1}`, to: `Term${i + 1}` }));
  const home = preparedHome("draft-limits", { dictionary_user_entries: saved });
  let app = await startApp("draft-limits", appPath, {}, home);
  let page = await openPage(app, "#/dictionary");
  const cyrillic = "ж".repeat(45);
  await typeRow(page, cyrillic, "Zh");
  const tooLong = 'Row 200: "Heard" is too long (max 80).';
  const expectShown = async (label, rows, error) => {
    const shown = await dictionaryShown(page);
    assert.equal(shown.heard.length, 199 + rows.length, label);
    assert.deepEqual(shown.heard.slice(199), rows.map(([heard]) => heard), label);
    assert.deepEqual(shown.insert.slice(199), rows.map(([, insert]) => insert), label);
    assert.equal(shown.error, error, label);
    assert.equal(shown.status, "Unsaved changes", label);
    assert.equal(shown.saveDisabled, true, label);
    assert.equal(shown.notice, null, label);
  };
  await expectShown("as typed", [[cyrillic, "Zh"]], tooLong);
  await waitFor(() => draftHolds(home, cyrillic + '"') && draftHolds(home, '"Zh"'), "the draft on disk");

  page.once("dialog", (dialog) => void dialog.accept());
  await page.reload();
  await expectShown("after a reload", [[cyrillic, "Zh"]], tooLong);
  await showLastRows(page);
  await shoot(page, "dictionary-draft-past-limits-after-reload");
  await page.locator("[data-dictionary-error]").scrollIntoViewIfNeeded();
  await shoot(page, "dictionary-draft-past-limits-after-reload-message");

  await typeRow(page, "postgres", "Postgres");
  const tooMany = "Too many entries (max 200).";
  await expectShown("a 201st row", [[cyrillic, "Zh"], ["postgres", "Postgres"]], tooMany);
  await waitFor(() => draftHolds(home, '"Postgres"'), "the 201st row on disk");
  await page.close();

  app = await restartApp(app, "draft-limits-again");
  page = await openPage(app, "#/dictionary");
  await expectShown("after a restart", [[cyrillic, "Zh"], ["postgres", "Postgres"]], tooMany);
  await showLastRows(page);
  await shoot(page, "dictionary-draft-past-limits-after-restart");
  await page.locator("[data-dictionary-error]").scrollIntoViewIfNeeded();
  await shoot(page, "dictionary-draft-past-limits-after-restart-message");
  // Taken back under the limits, the rows can be saved.
  await page.getByRole("button", { name: "Remove replacement" }).last().click();
  await page.getByRole("textbox", { name: "Heard phrase" }).last().fill("zh");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await waitFor(async () => (await dictionaryShown(page)).status === "Saved", "the saved entries");
  assert.deepEqual(readSettings(home)?.dictionary_user_entries.at(-1), { from: "zh", to: "Zh" });
  await page.close();
});

// Two pages of one start, each typing a row of its own: each shows the other's row as it comes,
// and a page opened afterwards shows both; a page left by a reload right after its last key
// loses nothing, and no page says anything of it.
test("rows typed in two pages are both kept, and a third page shows both", async () => {
  const home = preparedHome("draft-pages", { dictionary_user_entries: [{ from: "git hub", to: "GitHub" }] });
  const app = await startApp("draft-pages", appPath, {}, home);
  const first = await openPage(app, "#/dictionary");
  const second = await openPage(app, "#/dictionary");
  await dictionaryShown(first);
  await dictionaryShown(second);
  await typeRow(first, "kubernetes cluster", "K8s cluster");
  await typeRow(second, "postgres", "Postgres");
  const both = { heard: ["git hub", "kubernetes cluster", "postgres"], insert: ["GitHub", "K8s cluster", "Postgres"] };
  const holdsBoth = async (page) => {
    const shown = await dictionaryShown(page);
    return [...shown.heard].sort().join("|") === both.heard.join("|") && [...shown.insert].sort().join("|") === [...both.insert].sort().join("|");
  };
  await waitFor(() => holdsBoth(first), "the first page showing the second page's row");
  await waitFor(() => holdsBoth(second), "the second page showing the first page's row");
  await shoot(second, "dictionary-draft-two-pages-second");
  await waitFor(() => draftHolds(home, "K8s cluster") && draftHolds(home, '"Postgres"'), "both rows on disk");

  const third = await openPage(app, "#/dictionary");
  const shown = await dictionaryShown(third);
  assert.deepEqual(shown.heard, both.heard);
  assert.deepEqual(shown.insert, both.insert);
  assert.equal(shown.status, "Unsaved changes");
  await shoot(third, "dictionary-draft-two-pages-third");

  // The first page types on and is left by a reload at once, unsaved: the page that loads and
  // the pages still open show every row, still unsaved, and none says anything was reverted.
  await typeRow(first, "redis", "Redis");
  let asked = null;
  first.once("dialog", (dialog) => {
    asked = dialog.type();
    void dialog.accept();
  });
  await first.reload();
  assert.equal(asked, "beforeunload");
  const all = [...both.heard.map((heard, i) => `${heard}>${both.insert[i]}`), "redis>Redis"].sort();
  const pairs = (rows) => rows.heard.map((heard, i) => `${heard}>${rows.insert[i]}`).sort();
  for (const [label, page] of [["the reloaded page", first], ["the second page", second], ["the third page", third]]) {
    await waitFor(async () => pairs(await dictionaryShown(page)).join("|") === all.join("|"), `${label} showing every row`);
    const rows = await dictionaryShown(page);
    assert.equal(rows.status, "Unsaved changes", label);
    assert.equal(rows.notice, null, label);
    assert.equal(rows.error, null, label);
    assert.equal(rows.saveDisabled, false, label);
  }
  await showLastRows(first);
  await shoot(first, "dictionary-draft-two-pages-after-reload");
  for (const page of [first, second, third]) {
    page.once("dialog", (dialog) => void dialog.accept());
    await page.close({ runBeforeUnload: false });
  }
});

// A draft kept by one run, and the settings file edited by hand before the next: that start's
// screen says the saved entries changed and shows the draft's changes on the entries saved now;
// Save keeps the entry added meanwhile.
test("a kept draft meets saved entries that changed before the next start, says so, and Save keeps the entry added meanwhile", async () => {
  const home = preparedHome("draft-base", { dictionary_user_entries: [{ from: "git hub", to: "GitHub" }, { from: "varsel", to: "Vercel" }] });
  let app = await startApp("draft-base", appPath, {}, home);
  let page = await openPage(app, "#/dictionary");
  await dictionaryShown(page);
  await page.getByRole("textbox", { name: "Insert replacement" }).first().fill("GitHub Inc");
  await typeRow(page, "kubernetes", "K8s");
  await waitFor(() => draftHolds(home, '"K8s"') && draftHolds(home, "GitHub Inc"), "the draft on disk");
  await page.close({ runBeforeUnload: false });
  await stopProcess(app.child);
  apps.splice(apps.indexOf(app), 1);

  // By hand, meanwhile: varsel goes, postgres comes.
  const settings = readSettings(home);
  settings.dictionary_user_entries = [{ from: "git hub", to: "GitHub" }, { from: "postgres", to: "Postgres" }];
  writeFileSync(settingsPath(home), JSON.stringify(settings), { mode: 0o600 });

  app = await startApp("draft-base-again", appPath, {}, home);
  page = await openPage(app, "#/dictionary");
  const shown = await dictionaryShown(page);
  assert.match(shown.notice ?? "", /The saved entries changed after these changes were made/);
  assert.deepEqual(shown.heard, ["git hub", "postgres", "kubernetes"]);
  assert.deepEqual(shown.insert, ["GitHub Inc", "Postgres", "K8s"]);
  assert.equal(shown.status, "Unsaved changes");
  await shoot(page, "dictionary-draft-saved-entries-changed");

  await page.getByRole("button", { name: "Save", exact: true }).click();
  await waitFor(async () => (await dictionaryShown(page)).status === "Saved", "the saved entries");
  assert.deepEqual(readSettings(home)?.dictionary_user_entries, [
    { from: "git hub", to: "GitHub Inc" },
    { from: "postgres", to: "Postgres" },
    { from: "kubernetes", to: "K8s" },
  ]);
  assert.equal((await dictionaryShown(page)).notice, null);
  await waitFor(() => !existsSync(draftFileOf(home)), "the draft file gone once saved");
  await page.close();
});

test("a dictionary entry saved on its screen is applied by the next dictation, which the diagnostics screen follows live", async (t) => {
  assert.ok(existsSync(whisperCli), `whisper-cli is missing at ${whisperCli} (scripts/build places it there)`);
  const model = scriptedModel("dictation-model.bin", "ask the orvix bot to deploy to varsel");
  const speech = join(work, "speech.wav");
  run("espeak-ng", ["-w", join(work, "speech-raw.wav"), "Ask the Orvix bot to deploy to Vercel."]);
  run("sox", [join(work, "speech-raw.wav"), "-r", "16000", "-c", "1", "-b", "16", speech]);
  const home = preparedHome("dictation", { history_enabled: true });
  const app = await startApp("dictation", hostPath, {
    ORVIX_E2E_MICROPHONE: "Studio Mic",
    ORVIX_STT_PROVIDER: "whisper",
    ORVIX_WHISPER_MODEL_PATH: model,
  }, home);

  // The dictionary: a custom entry, typed and saved from the keyboard.
  const page = await openPage(app, "#/dictionary");
  await page.waitForSelector('[data-screen="dictionary"] [data-dictionary-preview]');
  assert.equal(await text(page, "[data-dictionary-preview]"), "deploy to Vercel then query Supabase");
  await page.getByRole("button", { name: "Add replacement" }).click();
  await page.keyboard.type("orvix   BOT");
  await page.keyboard.press("Enter");
  await page.keyboard.type("OrvixBot");
  assert.equal(await text(page, "[data-dictionary-status]"), "Unsaved changes");
  await page.getByRole("textbox", { name: "Preview input" }).fill("ask the Orvix bot, then git hub");
  assert.equal(await text(page, "[data-dictionary-preview]"), "ask the OrvixBot, then GitHub");
  await shoot(page, "dictionary-editing");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await waitFor(async () => (await text(page, "[data-dictionary-status]")) === "Saved", "the saved entries");
  await waitFor(() => JSON.stringify(readSettings(home)?.dictionary_user_entries ?? null).includes("OrvixBot"), "the entry in settings.json");
  // A duplicate row is refused before the core sees it.
  await page.getByRole("button", { name: "Add replacement" }).click();
  await page.keyboard.type("Orvix Bot");
  assert.equal(await text(page, "[data-dictionary-error]"), 'Row 2: "Insert" is required.');
  await page.keyboard.press("Enter");
  await page.keyboard.type("x");
  assert.equal(await text(page, "[data-dictionary-error]"), 'Row 2: duplicate "Heard" entry.');
  assert.equal(await page.getByRole("button", { name: "Save", exact: true }).isDisabled(), true);
  await shoot(page, "dictionary-duplicate");
  await page.getByRole("button", { name: "Revert" }).click();
  await shootFull(page, "dictionary");

  // The diagnostics screen through one dictation: the state and the microphone's level live.
  assert.equal(await app.command(`mic ${speech}`), "ok");
  await page.evaluate(() => (window.location.hash = "#/diagnostics"));
  await page.waitForSelector("[data-diagnostics-state]");
  assert.equal(await text(page, "[data-diagnostics-state]"), "idle");
  await page.evaluate(() => {
    window.__levels = [];
    // The state before the click, taken now: the first tick may already see "listening".
    window.__states = [document.querySelector("[data-diagnostics-state]")?.textContent];
    window.__sampler = setInterval(() => {
      const bar = document.querySelector('[role="progressbar"][aria-label="Live mic level"]');
      if (bar) window.__levels.push(Number(bar.getAttribute("aria-valuenow")));
      const state = document.querySelector("[data-diagnostics-state]")?.textContent;
      if (state && window.__states.at(-1) !== state) window.__states.push(state);
    }, 40);
  });
  await page.getByRole("button", { name: "Start Dictation" }).click();
  await waitFor(async () => (await text(page, "[data-diagnostics-state]")) === "listening", "the listening state", 20000);
  await page.getByRole("button", { name: "Stop Dictation" }).waitFor();
  assert.equal(await page.locator("[data-settings-row]", { has: page.locator('span:text-is("State")') }).locator("[id$='-description']").textContent(), "Listening…");
  await waitFor(async () => (await page.evaluate(() => Math.max(0, ...window.__levels))) > 1, "a live mic level", 20000);
  await shoot(page, "diagnostics-listening", 100);
  await page.waitForTimeout(2500); // the spoken sentence
  await page.getByRole("button", { name: "Stop Dictation" }).click();
  await waitFor(async () => (await text(page, "[data-diagnostics-state]")) === "idle", "idle again", 90000);
  const { levels, states } = await page.evaluate(() => {
    clearInterval(window.__sampler);
    return { levels: window.__levels, states: window.__states };
  });
  t.diagnostic(`states seen: ${states.join(" → ")}; levels: ${[...new Set(levels.map((l) => l.toFixed(0)))].slice(0, 15).join(" ")}`);
  assert.equal(states[0], "idle");
  assert.equal(states[1], "listening");
  assert.ok(states.includes("processing"), `the processing state shown: ${states}`);
  assert.ok(new Set(levels.map((l) => l.toFixed(1))).size >= 3, `the level moved: ${levels.slice(0, 20)}`);
  await page.evaluate(() => document.querySelector("[data-pane-content]").scrollTo(0, 0));
  await shoot(page, "diagnostics");
  await shootFull(page, "diagnostics-full");
  // Linux grants the three permissions to every app: no row offers a button that would open a
  // system settings pane, and no text names the Mac's.
  assert.equal(await page.$$eval("[data-permission] button", (buttons) => buttons.length), 0);
  const permissions = await text(page, "[data-diagnostics-permissions]");
  assert.match(permissions, /Always granted on Linux/);
  assert.doesNotMatch(await text(page, '[data-screen="diagnostics"]'), /macOS|System Settings|menu bar|\/Applications|\bOpt\b|\bCmd\b/);

  // The dictation went in with the dictionary applied, and shows on the history screen.
  const history = await coreRequest(page, "get_transcription_history");
  const last = history.items.at(-1) ?? history.items[0];
  assert.match(last.insertedText, /OrvixBot/, JSON.stringify(last));
  assert.match(last.insertedText, /Vercel/);
  await page.evaluate(() => (window.location.hash = "#/history"));
  await page.waitForSelector("[data-history-id]");
  assert.match(await text(page, "[data-history-text]"), /OrvixBot/);
  await shoot(page, "history-after-dictation");
  await page.close();
});

// ---- models ----------------------------------------------------------------------------------


async function digest(path) {
  const hash = createHash("sha256");
  for await (const chunk of createReadStream(path)) hash.update(chunk);
  return hash.digest("hex");
}

test("the models screen installs two Whisper models at once with progress, selects one, and deletes the other after confirming", async (t) => {
  assert.ok(existsSync(whisperCli), `whisper-cli is missing at ${whisperCli} (scripts/build places it there)`);
  // The catalogue's sizes: the models screen finds an installed file by its exact size.
  const tiny = scriptedModel("ggml-tiny.bin", "tiny model here", 77691713);
  const base = scriptedModel("ggml-base.en.bin", "base model here", 147964211);
  const catalogue = join(work, "models-catalogue.json");
  writeFileSync(
    catalogue,
    JSON.stringify([
      { id: "tiny", sha256: await digest(tiny), size: statSync(tiny).size },
      { id: "base.en", sha256: await digest(base), size: statSync(base).size },
    ]),
  );
  // About 7 s for the larger file.
  const hub = await startModelHub([tiny, base], 180);
  try {
    const home = preparedHome("models");
    const app = await startApp("models", hostPath, {
      ORVIX_E2E_WHISPER_CATALOG: catalogue,
      ORVIX_MODEL_HUB_URL: hub.origin,
    }, home);
    const page = await openPage(app, "#/models");
    await page.waitForSelector("[data-model-id]");
    await shootFull(page, "models");
    await page.getByRole("button", { name: "Whisper", exact: true }).click();
    await waitFor(async () => (await text(page, "[data-models-count]")) !== "0 models", "the Whisper filter");
    assert.match(await text(page, "[data-models-panel]"), /Model Storage · Whisper/);

    // The page notes the progress each card shows.
    await page.evaluate(() => {
      window.__bars = {};
      window.__sampler = setInterval(() => {
        for (const bar of document.querySelectorAll('[role="progressbar"][aria-label$="install progress"]')) {
          const seen = (window.__bars[bar.getAttribute("aria-label")] ??= []);
          const value = Number(bar.getAttribute("aria-valuenow"));
          if (seen.at(-1) !== value) seen.push(value);
        }
      }, 80);
    });
    await page.getByRole("button", { name: "Download Tiny" }).click();
    await page.getByRole("button", { name: "Download Base (English)" }).click();
    await page.waitForSelector('[data-model-id="tiny"] [data-model-job]');
    await waitFor(
      async () => (await page.$$('[data-model-job] [role="progressbar"]')).length === 2,
      "both installs running",
    );
    await waitFor(async () => {
      const values = await page.$$eval('[data-model-job] [role="progressbar"]', (bars) => bars.map((b) => Number(b.getAttribute("aria-valuenow"))));
      return values.some((v) => v > 30 && v < 95);
    }, "progress under way", 60000);
    assert.match(await text(page, '[data-model-id="tiny"] [data-model-job]'), /Whisper: downloading model… \d+%/);
    await shoot(page, "models-installing", 0);
    await waitFor(async () => (await page.$$("[data-model-job]")).length === 0, "both installs finished", 120000);
    const bars = await page.evaluate(() => {
      clearInterval(window.__sampler);
      return window.__bars;
    });
    t.diagnostic(`progress seen: ${JSON.stringify(bars)}`);
    for (const [label, seen] of Object.entries(bars)) {
      assert.ok(seen.filter((v) => v > 18 && v < 100).length >= 2, `${label} rose: ${seen}`);
      for (let i = 1; i < seen.length; i += 1) assert.ok(seen[i] >= seen[i - 1], `${label} never fell: ${seen}`);
    }
    for (const file of [tiny, base]) {
      assert.equal(statSync(join(dataDir(home), "WhisperModels", basename(file))).size, statSync(file).size, `${basename(file)} installed`);
    }
    await waitFor(async () => (await page.$$('[data-model-id="tiny"] button[aria-label="Delete Tiny"]')).length === 1, "tiny installed");

    // Selecting: a click on an installed card makes it the active model.
    await page.locator('[data-model-id="tiny"]').click();
    await waitFor(async () => (await page.getAttribute('[data-model-id="tiny"]', "data-active")) === "true", "tiny active");
    await waitFor(() => readSettings(home)?.active_stt_model_id === "tiny", "tiny in settings.json");
    assert.equal(await page.$eval("[data-model-id]", (el) => el.dataset.modelId), "tiny", "the active card comes first");
    // From the keyboard too.
    await page.locator('[data-model-id="base.en"]').focus();
    await page.keyboard.press("Enter");
    await waitFor(() => readSettings(home)?.active_stt_model_id === "base.en", "base.en in settings.json");
    await page.locator('[data-model-id="tiny"]').focus();
    await page.keyboard.press(" ");
    await waitFor(() => readSettings(home)?.active_stt_model_id === "tiny", "tiny again");
    await shoot(page, "models-installed");

    // Deleting asks first; Cancel keeps the file.
    await page.getByRole("button", { name: "Delete Base (English)" }).click();
    await page.waitForSelector('[role="alertdialog"]');
    assert.match(await text(page, '[role="alertdialog"]'), /Delete this model\?/);
    await shoot(page, "models-delete-confirm");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.waitForTimeout(300);
    assert.ok(existsSync(join(dataDir(home), "WhisperModels", "ggml-base.en.bin")));
    await page.getByRole("button", { name: "Delete Base (English)" }).click();
    await page.locator('[role="alertdialog"]').getByRole("button", { name: "Delete", exact: true }).click();
    await waitFor(() => !existsSync(join(dataDir(home), "WhisperModels", "ggml-base.en.bin")), "the model file gone");
    await page.getByRole("button", { name: "Download Base (English)" }).waitFor();
    assert.equal(readSettings(home)?.active_stt_model_id, "tiny");

    // The settings screen's model menu names each model once: a note the name already says is
    // left out ("Large V3 Turbo", not "Large V3 Turbo — Large").
    await page.evaluate(() => (window.location.hash = "#/settings"));
    const model = page.locator("[data-settings-row]", { has: page.locator('span:text-is("Model")') });
    await model.locator('button[role="combobox"]').click();
    await page.locator('[role="option"]').first().waitFor();
    const labels = await page.locator('[role="option"]').allTextContents();
    for (const label of ["Whisper · Tiny — Smallest", "Whisper · Small (English)", "Whisper · Large V3 Turbo",
      "Whisper · Distil Large V3 — Large, faster"]) {
      assert.ok(labels.includes(label), `${label} in ${labels.join(" | ")}`);
    }
    await shoot(page, "settings-model-menu");
    await page.keyboard.press("Escape");
    await page.close();
  } finally {
    hub.server.close();
    hub.server.closeAllConnections?.();
  }
});

test("a model download that does not match says what to do, keeps the digests in the log and offers to try again", async () => {
  const file = join(work, "ggml-small.en.bin");
  writeFileSync(file, Buffer.alloc(300000, 7));
  const wrong = "0".repeat(64);
  const catalogue = join(work, "mismatch-catalogue.json");
  writeFileSync(catalogue, JSON.stringify([{ id: "small.en", sha256: wrong, size: statSync(file).size }]));
  const hub = await startModelHub([file], 0);
  try {
    const home = preparedHome("models-mismatch");
    const app = await startApp("models-mismatch", hostPath, {
      ORVIX_E2E_WHISPER_CATALOG: catalogue,
      ORVIX_MODEL_HUB_URL: hub.origin,
      ORVIX_WHISPER_BIN: whisperCli,
    }, home);
    const page = await openPage(app, "#/models");
    const card = page.locator('[data-model-id="small.en"]');
    await card.getByRole("button", { name: "Download Small (English)" }).click();
    // Three attempts, each of which may wait out the download's 30 s idle limit on a loaded machine.
    await card.locator("[data-model-error]").waitFor({ timeout: 120000 });
    assert.equal(await card.locator("[data-model-error]").textContent(), "The downloaded file did not match. Try again.");
    await card.getByRole("button", { name: "Try again" }).waitFor();
    assert.equal(await card.getByRole("button", { name: "Download Small (English)" }).count(), 0);
    await shoot(page, "models-install-mismatch");
    assert.equal(hub.requests.length, 3, "three attempts");
    const log = readFileSync(join(home, "Library", "Logs", "Orvix", "orvix.log"), "utf8");
    assert.ok(log.includes(`checksum mismatch: expected ${wrong}, received ${await digest(file)}`), "the digests in the log");
    await page.close();
  } finally {
    hub.server.close();
    hub.server.closeAllConnections?.();
  }
});

/** The characters that end each line of the element's text but the last: where it wraps. */
async function lineEnds(locator) {
  return locator.evaluate((element) => {
    const ends = [];
    let top = null;
    let last = "";
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i += 1) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = range.getClientRects()[0];
        // A space where the line wraps takes no room on either line.
        if (box && box.width > 0) {
          if (top !== null && box.top > top + 1) ends.push(last);
          top = box.top;
        }
        last = node.data[i];
      }
    }
    return ends;
  });
}

test("a reveal that the desktop could not do says so on the models screen, whose folder wraps between names", async () => {
  // The desktop's opener: a stand-in that finds no program for folders, as xdg-open does where no
  // file manager is installed.
  const bin = join(work, "reveal-bin");
  mkdirSync(bin, { recursive: true });
  symlinkSync(resolve(here, "..", "fixtures", "bin", "xdg-open-standin"), join(bin, "xdg-open"));
  const record = join(work, "reveal-xdg-open.log");
  const home = preparedHome("models-reveal", { stt_provider: "whisper", active_stt_model_id: "base" });
  const app = await startApp("models-reveal", appPath, {
    PATH: `${bin}:${process.env.PATH}`,
    XDG_OPEN_STANDIN_EXIT: "3",
    XDG_OPEN_STANDIN_RECORD: record,
  }, home);
  const page = await openPage(app, "#/models");
  const folder = join(dataDir(home), "WhisperModels");
  await page.locator("[data-models-panel]").getByRole("button", { name: "Reveal" }).click();
  await page.locator("[data-models-status]").waitFor({ timeout: 30000 });
  assert.equal(await text(page, "[data-models-status]"), 'Could not open the folder "WhisperModels": no app is set up to open it.');
  assert.equal(readFileSync(record, "utf8"), `file://${folder.split("/").map(encodeURIComponent).join("/")}\n`);
  await shoot(page, "models-reveal-failed");

  // At the main window's first size the storage folder wraps after a slash, never inside a name.
  await page.setViewportSize({ width: 900, height: 760 });
  await shoot(page, "models-storage-narrow");
  const shown = page.locator("[data-models-folder]");
  assert.equal(await shown.textContent(), folder);
  const ends = await lineEnds(shown);
  assert.ok(ends.length >= 1, "the folder takes more than one line at this width");
  for (const end of ends) assert.equal(end, "/", `a line of ${folder} ends inside a name`);

  // The diagnostics screen of an app without a microphone or a model says both plainly.
  await page.setViewportSize({ width: 1100, height: 760 });
  await page.evaluate(() => (window.location.hash = "#/diagnostics"));
  await page.waitForSelector("[data-audio-input-badge]");
  const row = (title) => page.locator("[data-settings-row]", { has: page.locator(`span:text-is("${title}")`) });
  assert.equal(await row("Audio Input").locator("[id$='-description']").textContent(), "No active input resolved.");
  assert.equal(await text(page, "[data-audio-input-badge]"), "Missing");
  const engine = await row("Engine").locator("[id$='-description']").textContent();
  assert.match(engine, /\| Model: Missing \| Binary: whisper-cli \(bundled\)$/);
  await shoot(page, "diagnostics-no-input");
  await page.close();
});

/** The chips, badges and buttons of a card's first line sit side by side, none over another. */
async function assertChipsApart(card) {
  const boxes = await card
    .locator(":scope > div")
    .first()
    .locator(".rounded-full, button")
    .evaluateAll((parts) =>
      parts.map((part) => {
        const r = part.getBoundingClientRect();
        return { text: part.textContent || part.getAttribute("aria-label"), left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      }),
    );
  assert.ok(boxes.length >= 3, JSON.stringify(boxes));
  for (const [i, a] of boxes.entries()) {
    for (const b of boxes.slice(i + 1)) {
      const apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
      assert.ok(apart, `${a.text} overlaps ${b.text}: ${JSON.stringify([a, b])}`);
    }
  }
}

test("downloads that fail say what happened and what to do, keep the details in the log, and Qwen is not offered where it cannot run", async () => {
  const SIZE = 300000;
  // Tiny is not on the server; Base (English) is offered at another size; Small (English) breaks
  // off a third of the way. The Parakeet runtime's release server cannot be reached at all.
  const hub = await startFaultyHub({
    "ggml-base.en.bin": { length: 200000, send: 200000 },
    "ggml-small.en.bin": { length: SIZE, send: 100000 },
  });
  const catalogue = join(work, "faulty-catalogue.json");
  writeFileSync(
    catalogue,
    JSON.stringify(["tiny", "base.en", "small.en"].map((id) => ({ id, sha256: "0".repeat(64), size: SIZE }))),
  );
  const unreachable = await closedPort();
  try {
    const home = preparedHome("models-faulty");
    const app = await startApp("models-faulty", hostPath, {
      ORVIX_E2E_WHISPER_CATALOG: catalogue,
      ORVIX_MODEL_HUB_URL: hub.origin,
      ORVIX_RELEASE_API_URL: `http://127.0.0.1:${unreachable}`,
      ORVIX_WHISPER_BIN: whisperCli,
    }, home);
    // The main window's own width, where the cards are narrowest.
    const page = await openPage(app, "#/models", { width: 900, height: 760 });
    const cases = [
      ["tiny", "Tiny", "The file was not found on the server (HTTP 404). Try again later, or check for an Orvix update.",
        "server returned HTTP 404 Not Found"],
      ["base.en", "Base (English)", "The server offered a file of the wrong size. Try again later.",
        `unexpected download size: expected ${SIZE}, received 200000`],
      ["small.en", "Small (English)",
        "The download broke off before the whole file arrived. Check your internet connection and try again.",
        `incomplete download: expected ${SIZE}, received 100000`],
      ["parakeet-tdt-0.6b-v3-int8", "Parakeet TDT 0.6B V3 (Multilingual)",
        "Could not reach the server. Check your internet connection and try again.",
        `Failed to connect to 127.0.0.1 port ${unreachable}`],
    ];
    // All at once: installs of different models run side by side.
    for (const [id, name] of cases) {
      await page.locator(`[data-model-id="${id}"]`).getByRole("button", { name: `Download ${name}` }).click();
    }
    for (const [id, , shown] of cases) {
      const card = page.locator(`[data-model-id="${id}"]`);
      await card.locator("[data-model-error]").waitFor({ timeout: 60000 });
      assert.equal(await card.locator("[data-model-error]").textContent(), shown, id);
      await card.getByRole("button", { name: "Try again" }).waitFor();
    }
    await shootFull(page, "models-install-failures", { width: 900, height: 760 });
    const log = readFileSync(join(home, "Library", "Logs", "Orvix", "orvix.log"), "utf8");
    for (const [id, , , detail] of cases) assert.ok(log.includes(detail), `the log keeps "${detail}" (${id})`);

    // The Qwen card says that it cannot run here instead of offering a download that can only fail.
    const qwen = page.locator('[data-model-id="mlx-community/Qwen3-ASR-1.7B-8bit"]');
    assert.equal(await qwen.locator("[data-model-unavailable]").textContent(), "Not available here");
    assert.match(await qwen.locator("[data-model-unavailable-reason]").textContent(), /needs an Apple Silicon Mac/);
    assert.equal(await qwen.getByRole("button").count(), 0);
    assert.doesNotMatch(await qwen.textContent(), /Set up in Orvix/, "no invitation to set it up");
    await assertChipsApart(qwen);
    await page.getByRole("button", { name: "Qwen", exact: true }).click();
    await qwen.scrollIntoViewIfNeeded();
    await shoot(page, "models-qwen-not-available");
    await page.close();

    // Where it can run (a Mac, as the page sees it), the card keeps its download and setup; with
    // its longest row of chips and buttons (after a failed install) the size chip stays clear of
    // the provider's.
    const mac = await context.newPage();
    await mac.addInitScript(() => Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" }));
    await mac.setViewportSize({ width: 900, height: 760 });
    await mac.goto(`${app.url.replace(/#.*$/, "")}#/models`);
    const macQwen = mac.locator('[data-model-id="mlx-community/Qwen3-ASR-1.7B-8bit"]');
    await macQwen.getByRole("button", { name: "View setup" }).waitFor();
    assert.equal(await macQwen.locator("[data-model-unavailable]").count(), 0);
    await assertChipsApart(macQwen);
    await macQwen.getByRole("button", { name: "Download Qwen3-ASR-1.7B-8bit" }).click();
    await macQwen.getByRole("button", { name: "Try again" }).waitFor({ timeout: 30000 });
    await assertChipsApart(macQwen);
    await macQwen.scrollIntoViewIfNeeded();
    await shoot(mac, "models-qwen-on-a-mac");
    await mac.close();
  } finally {
    hub.server.close();
    hub.server.closeAllConnections?.();
  }
});

// ---- assistant -------------------------------------------------------------------------------

test("signing in from the assistant screen opens the sign-in page in a tab, and says the address where the browser opens none", async () => {
  // An address as long as a real sign-in's, so that the line showing it has to wrap.
  const query = "response_type=code&client_id=app_e2e&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback";
  const authUrl = `https://auth.example.test/oauth/authorize?${query}&code_challenge=${"x".repeat(43)}&state=${"y".repeat(43)}`;
  const scenario = join(work, "codex-signed-out.json");
  writeFileSync(scenario, JSON.stringify({ account: null, authUrl }));
  await context.route("https://auth.example.test/**", (route) => route.fulfill({ contentType: "text/html", body: "sign in" }));
  const app = await startApp(
    "assistant-sign-in",
    appPath,
    { ORVIX_CODEX_BINARY: codexStandin, CODEX_STANDIN_SCRIPT: scenario },
    preparedHome("assistant-sign-in"),
  );
  const page = await openPage(app, "#/assistant");
  try {
    await waitFor(async () => (await text(page, "[data-assistant-connection]")) !== null, "the connection row", 60000);
    const connect = page.getByRole("button", { name: "Connect", exact: true });
    await waitFor(() => connect.isEnabled(), "Connect usable", 60000);

    // A browser that opens no tab (a blocked pop-up): the line gives the address instead, all of
    // it inside the panel.
    await page.evaluate(() => {
      window.__open = window.open;
      window.open = () => null;
    });
    await connect.click();
    const panel = page.locator('[data-assistant-panel="Connection"]');
    const line = panel.locator("[data-assistant-error]");
    await line.waitFor({ timeout: 60000 });
    assert.equal(await line.textContent(), `Open this URL to sign in: ${authUrl}`);
    await shoot(page, "assistant-sign-in-blocked");
    const [box, row] = [await line.boundingBox(), await panel.boundingBox()];
    assert.ok(box.x >= row.x && box.x + box.width <= row.x + row.width, `inside the panel: ${JSON.stringify([box, row])}`);

    // Where the browser opens tabs, the sign-in page opens in one.
    await page.evaluate(() => {
      window.open = window.__open;
    });
    await waitFor(() => connect.isEnabled(), "Connect usable again", 60000);
    const tab = context.waitForEvent("page", { timeout: 60000 });
    await connect.click();
    const opened = await tab;
    await opened.waitForLoadState();
    assert.equal(opened.url(), authUrl);
    await opened.close();
  } finally {
    await page.close();
  }
});


test("the assistant screen connects through the assistant's stand-in and runs a request", async (t) => {
  const home = preparedHome("assistant");
  const record = join(work, "codex-record.jsonl");
  const app = await startApp("assistant", appPath, { ORVIX_CODEX_BINARY: codexStandin, CODEX_STANDIN_RECORD: record }, home);
  const page = await openPage(app, "#/assistant");
  await page.waitForSelector("[data-assistant-connection]", { timeout: 60000 });
  await waitFor(async () => (await text(page, "[data-assistant-connection]")).startsWith("Connected ("), "connected", 60000);
  const capabilities = await page.$$eval('[data-settings-row] span.font-mono', (spans) => spans.map((s) => s.textContent));
  assert.deepEqual(capabilities, [
    "open_app",
    "open_path",
    "switch_app",
    "type_text",
    "create_file",
    "create_folder",
    "rename_path",
    "move_path",
    "delete_path",
    "menu_command",
  ]);
  assert.equal(await page.getByRole("button", { name: "Run Intent" }).isDisabled(), true, "off until the assistant is enabled");
  await page.locator("[data-settings-row]", { has: page.locator('span:text-is("Enable assistant")') }).locator('[role="switch"]').click();
  await waitFor(() => readSettings(home)?.agent_enabled === true, "agent_enabled in settings.json");
  await page.getByRole("textbox", { name: "Assistant request" }).fill("open Notes and type hello");
  await page.getByRole("button", { name: "Run Intent" }).click();
  // The planner answers with a plan, or the core with its reason where it cannot plan yet.
  await waitFor(
    async () => (await page.$("[data-assistant-plan]")) !== null || (await page.$("[data-assistant-error]")) !== null,
    "the run's answer",
    90000,
  );
  await waitFor(async () => !(await page.getByRole("button", { name: "Run Intent" }).isDisabled()), "busy off", 90000);
  const plan = await page.$("[data-assistant-plan]");
  if (plan) {
    t.diagnostic(`plan: ${await plan.textContent()}`);
    assert.match(await plan.textContent(), /runId=\S+/);
    if (await page.getByRole("button", { name: "Confirm Pending Run" }).count()) {
      await page.getByRole("button", { name: "Cancel" }).click();
      await waitFor(async () => (await page.getByRole("button", { name: "Confirm Pending Run" }).count()) === 0, "the pending run cancelled");
    }
  } else {
    const reason = await text(page, "[data-assistant-error]");
    t.diagnostic(`the core's answer: ${reason}`);
    assert.ok(reason.trim().length > 0);
  }
  await shootFull(page, "assistant");
  assert.equal(await page.getByRole("button", { name: "Disconnect" }).isDisabled(), false);
  assert.ok(readFileSync(record, "utf8").includes('"event": "start"'), "the stand-in was started");
  await page.close();
});
