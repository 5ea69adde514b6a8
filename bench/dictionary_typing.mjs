// Typing into the Dictionary screen with a short and a long list: the real `orvix` (a private
// home, no desktop) and Debian's Chromium in headless mode, driven by playwright-core from
// tests/e2e, against homes with 0, 50 and 200 saved entries, run in turn in the same rounds.
// Each run adds a row and types 100 keys into its "Heard" field at 60 keys/s, then prints:
//   - key_to_paint_ms: from the key's event to the first frame after the field took it (the
//     next animation frame and the task after it), median and 95th percentile over the keys;
//   - page_cpu_ms_per_key: the page's main-thread task time (the browser's own counter) per key,
//     and the script and the style and layout within it;
//   - core_cpu_ms_per_key: the app's CPU (every thread, from the scheduler) per key;
//   - settle_ms: from the last key sent until the field shows the whole text;
//   - the ratio of each at 200 and 50 rows against 0 rows (goal: 200 rows within 1.5x).
// Figures move with the machine's load: compare the columns of one run. ORVIX_BENCH_STYLE adds a
// style sheet to the page, to see what a part of the look costs.
//
//   node bench/dictionary_typing.mjs [rounds]      (ORVIX_APP names the program; default: build/)
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

import { chromium, chromiumFlags, median, startApp } from "./orvix_app.mjs";

const rounds = Number(process.argv[2] ?? 3);
const keys = 100;
const keyIntervalMs = 1000 / 60;
const sizes = [0, 50, 200];

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

const work = mkdtempSync(join(tmpdir(), "orvix-bench-dictionary-"));

function makeHome(rows) {
  const home = join(work, `home-${rows}`);
  const data = join(home, "Library", "Application Support", "Orvix");
  mkdirSync(data, { recursive: true, mode: 0o700 });
  const entries = Array.from({ length: rows }, (_, i) => ({ from: `internal term ${i + 1}`, to: `InternalTerm${i + 1}` }));
  writeFileSync(join(data, "settings.json"), JSON.stringify({ onboarding_completed: true, dictionary_user_entries: entries }), {
    mode: 0o600,
  });
  return home;
}

// The process's CPU time in ms, every thread, from the scheduler's run times.
function processCpuMs(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      total += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]) / 1e6;
    } catch {
      // A thread that ended meanwhile.
    }
  }
  return total;
}

// The page's main-thread times in ms, by the browser's own counters.
async function pageTimes(session) {
  const { metrics } = await session.send("Performance.getMetrics");
  const ms = (name) => (metrics.find((m) => m.name === name)?.value ?? 0) * 1000;
  return {
    task: ms("TaskDuration"),
    script: ms("ScriptDuration"),
    layout: ms("LayoutDuration") + ms("RecalcStyleDuration"),
  };
}

async function typingRun(browser, app, rows) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  await page.goto(app.address.replace(/#.*$/, "") + "#/dictionary");
  await page.waitForSelector("[data-dictionary-custom]");
  await page.waitForFunction((n) => document.querySelectorAll('[aria-label="Heard phrase"]').length === n, rows);
  if (process.env.ORVIX_BENCH_STYLE) await page.addStyleTag({ content: process.env.ORVIX_BENCH_STYLE });
  await page.getByRole("button", { name: "Add replacement" }).click();
  const field = page.getByRole("textbox", { name: "Heard phrase" }).last();
  await field.focus();
  await page.evaluate(() => {
    window.__paints = [];
    let down = 0;
    document.addEventListener("keydown", (event) => (down = event.timeStamp), true);
    document.addEventListener("input", () => {
      const from = down;
      requestAnimationFrame(() => setTimeout(() => window.__paints.push(performance.now() - from), 0));
    });
  });
  const session = await context.newCDPSession(page);
  await session.send("Performance.enable");
  await page.waitForTimeout(500);
  const text = "abcdefghij klmnopqrst uvwxyz".repeat(4).slice(0, keys);
  const pageBefore = await pageTimes(session);
  const coreBefore = processCpuMs(app.pid);
  const start = performance.now();
  for (let i = 0; i < keys; i += 1) {
    const due = start + i * keyIntervalMs;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((done) => setTimeout(done, wait));
    await page.keyboard.press(text[i] === " " ? "Space" : text[i]);
  }
  const lastKey = performance.now();
  await page.waitForFunction((expected) => {
    const fields = document.querySelectorAll('[aria-label="Heard phrase"]');
    return fields[fields.length - 1]?.value === expected;
  }, text, { polling: "raf", timeout: 60000 });
  const settle = performance.now() - lastKey;
  await page.waitForTimeout(300);
  const pageAfter = await pageTimes(session);
  const coreCpu = processCpuMs(app.pid) - coreBefore;
  const paints = await page.evaluate(() => window.__paints);
  // Nothing is left behind for the next run.
  await page.getByRole("button", { name: "Revert" }).click();
  await page.waitForFunction(() => document.querySelector("[data-dictionary-status]")?.textContent === "Saved");
  await context.close();
  return {
    paint: median(paints),
    paint95: percentile(paints, 0.95),
    pageCpu: (pageAfter.task - pageBefore.task) / keys,
    pageScript: (pageAfter.script - pageBefore.script) / keys,
    pageLayout: (pageAfter.layout - pageBefore.layout) / keys,
    coreCpu: coreCpu / keys,
    settle,
  };
}

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: chromiumFlags });
const apps = new Map();
try {
  for (const rows of sizes) apps.set(rows, await startApp(makeHome(rows)));
  const results = new Map(sizes.map((rows) => [rows, []]));
  for (let round = 0; round < rounds; round += 1) {
    const order = round % 2 === 0 ? sizes : [...sizes].reverse();
    for (const rows of order) {
      const run = await typingRun(browser, apps.get(rows), rows);
      results.get(rows).push(run);
      console.log(
        `  round ${round + 1}, ${rows} rows: key to paint ${run.paint.toFixed(1)} ms, page ${run.pageCpu.toFixed(2)} ms/key, core ${run.coreCpu.toFixed(2)} ms/key, load ${loadavg()[0].toFixed(1)}`,
      );
    }
  }
  const figure = (rows, key) => median(results.get(rows).map((r) => r[key]));
  const line = (label, key, digits = 2) => {
    const values = sizes.map((rows) => figure(rows, key));
    const ratios = sizes.slice(1).map((rows, i) => `${rows}/0 ${(values[i + 1] / values[0]).toFixed(2)}x`);
    console.log(
      `${label.padEnd(24)} ${sizes.map((rows, i) => `${String(rows).padStart(3)} rows ${values[i].toFixed(digits).padStart(8)}`).join("  ")}   ${ratios.join("  ")}`,
    );
    return values[2] / values[0];
  };
  console.log(`dictionary typing: ${keys} keys at 60 keys/s into a new row, median of ${rounds} rounds`);
  const paint = line("key_to_paint_ms (median)", "paint");
  line("key_to_paint_ms (p95)", "paint95");
  const pageCpu = line("page_cpu_ms_per_key", "pageCpu", 3);
  line("  of which script", "pageScript", 3);
  line("  of which style, layout", "pageLayout", 3);
  line("core_cpu_ms_per_key", "coreCpu", 3);
  line("settle_ms", "settle", 1);
  const met = paint <= 1.5 && pageCpu <= 1.5;
  console.log(`goal (200 rows within 1.5x of 0 rows, key to paint and page CPU per key): ${met ? "met" : "NOT met"}`);
} finally {
  await browser.close();
  for (const app of apps.values()) await app.stop();
  rmSync(work, { recursive: true, force: true });
}
