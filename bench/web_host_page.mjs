// The window host as the user's browser meets it: the real `orvix` (a private home, no desktop)
// and Debian's Chromium in headless mode, driven by playwright-core from tests/e2e.
//   - the main page's load: a fresh browser profile opens the printed address; the figure is the
//     page's own load event (Navigation Timing), median of the runs; goal under 150 ms; the same in
//     a new tab of the running browser after emptying its cache (every file from the app again,
//     the browser's own start-up left out); and the page loaded again (its files cached);
//   - a bridge call: get_config invoked from the loaded page, one after another (the browser keeps
//     its connection alive), timed inside the page; median, goal under 2 ms;
//   - the same call from a plain client over one kept-alive connection (TCP_NODELAY set, as
//     browsers do), without the browser's share; reconnects count the connections the app closed;
//   - the main window ready: a fresh profile each run, from the navigation's start to the first
//     paint and to the first screen in the document, for the page from the app, the same files
//     from a static server, and the page of an earlier build (ORVIX_BASELINE_REV, built here from
//     git, or ORVIX_BASELINE_UI_DIST, a built folder) from the same static server, in turn; goal:
//     the screen in under half the earlier build's time; and the bytes the first route loads;
//   - the history screen opened in a new tab of one browser, from the navigation's start until the
//     entries (or the empty state) are shown, against a program with 10 000 items and one with
//     none, in turn; goal under 1.5x.
//
//   node bench/web_host_page.mjs [runs]      (ORVIX_APP names the program; default: build/)
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

import { chromium, chromiumFlags, median, startApp } from "./orvix_app.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

const runs = Number(process.argv[2] ?? 15);
const calls = 500;
const ms = (value) => `${value.toFixed(2)} ms`;

// `count` bridge calls over one connection, reconnecting when the app closes it.
async function plainCalls(url, count) {
  const { hostname, port, origin, searchParams } = new URL(url);
  const secret = searchParams.get("orvix_secret");
  const body = JSON.stringify({ window: "main", command: "core_request", args: { method: "get_config", params: {} } });
  const request =
    `POST /__orvix/invoke HTTP/1.1\r\nHost: ${hostname}:${port}\r\nOrigin: ${origin}\r\n` +
    `Cookie: orvix_secret_${port}=${secret}\r\nContent-Type: application/json\r\n` +
    `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  let socket;
  let buffer = Buffer.alloc(0);
  let waiting = null;
  let reconnects = -1;
  const connect = () =>
    new Promise((done) => {
      reconnects += 1;
      buffer = Buffer.alloc(0);
      socket = net.connect({ host: hostname, port: Number(port), noDelay: true }, done);
      socket.on("data", (chunk) => {
        buffer = Buffer.concat([buffer, chunk]);
        waiting?.();
      });
      socket.on("close", () => {
        socket.dead = true;
        waiting?.();
      });
      socket.on("error", () => {});
    });
  // One whole answer, or null when the connection ended first.
  const answer = async () => {
    for (;;) {
      const end = buffer.indexOf("\r\n\r\n");
      if (end >= 0) {
        const head = buffer.subarray(0, end).toString().toLowerCase();
        const length = Number(/content-length: *(\d+)/.exec(head)?.[1] ?? 0);
        if (buffer.length >= end + 4 + length) {
          buffer = buffer.subarray(end + 4 + length);
          return { closing: head.includes("connection: close") };
        }
      }
      if (socket.dead) return null;
      await new Promise((done) => (waiting = done));
      waiting = null;
    }
  };
  const call = async () => {
    for (;;) {
      if (!socket || socket.dead) await connect();
      socket.write(request);
      const got = await answer();
      if (got) {
        if (got.closing) socket.dead = true;
        return;
      }
    }
  };
  for (let i = 0; i < 20; i += 1) await call();
  const times = [];
  for (let i = 0; i < count; i += 1) {
    const start = performance.now();
    await call();
    times.push(performance.now() - start);
  }
  socket.destroy();
  return { times, reconnects };
}

const work = mkdtempSync(join(tmpdir(), "orvix-bench-"));

// A private home for the program, with `items` history entries of about a sentence each.
function makeHome(name, items) {
  const home = join(work, name);
  const data = join(home, "Library", "Application Support", "Orvix");
  mkdirSync(data, { recursive: true, mode: 0o700 });
  // Set up, so that the Setup Wizard does not take the window to the Settings route.
  writeFileSync(join(data, "settings.json"), JSON.stringify({ onboarding_completed: true }), { mode: 0o600 });
  if (items > 0) {
    const start = Date.now() - 30 * 86400000;
    const entries = Array.from({ length: items }, (_, i) => ({
      id: randomUUID(),
      createdAt: new Date(start + 37000 * i).toISOString(),
      engineKind: "whisperLocal",
      insertedText: `Please send item ${i} of the quarterly report to the team before noon today.`,
      target: { pid: 1000 + i, bundleId: "org.gnome.TextEditor", name: "Text Editor" },
      insertOk: true,
    }));
    writeFileSync(join(data, "transcription_history.json"), JSON.stringify({ version: 1, items: entries }, null, 2), {
      mode: 0o600,
    });
  }
  return home;
}

// ---- the main window ready -----------------------------------------------------------------

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
  ".woff2": "font/woff2", ".json": "application/json" };

// A plain static server over a built folder: the file asked for, or index.html.
async function staticServer(dir) {
  const server = http.createServer((request, response) => {
    let path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    if (path === "/" || !existsSync(join(dir, path))) path = "/index.html";
    response.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" });
    response.end(readFileSync(join(dir, path)));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// The earlier build's page: a built folder, or the ui/ of a git revision built here with this
// tree's packages.
function baselineDist() {
  if (process.env.ORVIX_BASELINE_UI_DIST) return process.env.ORVIX_BASELINE_UI_DIST;
  const rev = process.env.ORVIX_BASELINE_REV ?? "61cbfac";
  const tree = join(work, "baseline");
  mkdirSync(tree);
  const archive = execFileSync("git", ["-C", root, "archive", rev, "ui"], { maxBuffer: 1 << 28 });
  execFileSync("tar", ["-x", "-C", tree], { input: archive });
  symlinkSync(join(root, "ui", "node_modules"), join(tree, "ui", "node_modules"));
  const out = join(work, "baseline-dist");
  execFileSync(join(tree, "ui", "node_modules", ".bin", "vite"), ["build", "--outDir", out, "--emptyOutDir", "--logLevel", "error"],
    { cwd: join(tree, "ui"), stdio: ["ignore", "ignore", "inherit"] });
  return out;
}

// Opens `url` in a fresh profile: milliseconds from the navigation's start to the first paint
// and to the first screen in the document, and the script bytes the page loaded by then.
async function openFresh(url, run) {
  const browser = await chromium.launchPersistentContext(join(work, `ready-profile-${run}`), {
    executablePath: "/usr/bin/chromium", headless: true, args: chromiumFlags, viewport: { width: 900, height: 760 },
  });
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        if (document.querySelector("[data-screen]")) {
          window.__screenAt = performance.now();
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true });
    });
    await page.goto(url);
    await page.waitForFunction(() => window.__screenAt !== undefined, null, { timeout: 60000 });
    return await page.evaluate(() => ({
      paint: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
      screen: window.__screenAt,
      scriptBytes: performance
        .getEntriesByType("resource")
        .filter((r) => r.initiatorType === "script" || r.name.endsWith(".js"))
        .reduce((sum, r) => sum + (r.encodedBodySize || r.transferSize || 0), 0),
      scripts: performance.getEntriesByType("resource").filter((r) => r.name.endsWith(".js")).length,
    }));
  } finally {
    await browser.close();
    rmSync(join(work, `ready-profile-${run}`), { recursive: true, force: true });
  }
}

async function mainWindowReady() {
  const current = join(root, process.env.ORVIX_BUILD_DIR ?? "build", "ui-dist");
  const earlier = await staticServer(baselineDist());
  const now = await staticServer(current);
  const sides = [
    { name: "earlier build, static server", url: earlier.url },
    { name: "this build, static server", url: now.url },
    { name: "this build, from the app", url: address },
  ];
  const figures = sides.map(() => ({ paint: [], screen: [], bytes: 0, scripts: 0 }));
  try {
    for (let run = 0; run <= runs; run += 1) {
      // Each run starts with a different side, so that none always meets a machine the others warmed.
      for (let k = 0; k < sides.length; k += 1) {
        const i = (run + k) % sides.length;
        const got = await openFresh(sides[i].url, `${run}-${i}`);
        if (run === 0) continue;  // the first round warms the disk cache and the program
        figures[i].paint.push(got.paint);
        figures[i].screen.push(got.screen);
        figures[i].bytes = got.scriptBytes;
        figures[i].scripts = got.scripts;
      }
    }
  } finally {
    earlier.close();
    now.close();
  }
  const base = median(figures[0].screen);
  sides.forEach((side, i) => {
    const screen = median(figures[i].screen);
    console.log(`main window ready, ${side.name} (fresh profile, ${figures[i].screen.length} runs): ` +
      `first paint ${ms(median(figures[i].paint))}, first screen ${ms(screen)} (${(screen / base).toFixed(2)}x the ` +
      `earlier build), scripts ${figures[i].scripts} files, ${(figures[i].bytes / 1024).toFixed(1)} kB as sent`);
  });
  const fromApp = median(figures[2].screen) / base;
  console.log(`main window ready: goal first screen under 0.5x the earlier build: ${fromApp < 0.5 ? "met" : "MISSED"} ` +
    `(${fromApp.toFixed(2)}x); first paint ${(median(figures[2].paint) / median(figures[0].paint)).toFixed(2)}x`);
  firstRouteBytes(current);
}

// What the first route (settings) needs of the build: the entry, the main application and the
// screen with every chunk they import, raw and as the app sends them (Brotli).
function firstRouteBytes(dist) {
  const assets = join(dist, "assets");
  const files = readdirSync(assets);
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    const text = readFileSync(join(assets, file), "utf8");
    for (const match of text.matchAll(/(?:from|import)\s*"\.\/([^"]+\.js)"/g)) visit(match[1]);
  };
  const entry = /src="\.\/assets\/([^"]+\.js)"/.exec(readFileSync(join(dist, "index.html"), "utf8"))?.[1];
  if (!entry) return;
  visit(entry);
  for (const prefix of ["MainApp-", "SettingsPage-"]) {
    const chunk = files.find((f) => f.startsWith(prefix) && f.endsWith(".js"));
    if (chunk) visit(chunk);
  }
  let raw = 0;
  let brotli = 0;
  for (const file of seen) {
    const bytes = readFileSync(join(assets, file));
    raw += bytes.length;
    brotli += zlib.brotliCompressSync(bytes).length;
  }
  const all = files.filter((f) => f.endsWith(".js")).reduce((sum, f) => sum + readFileSync(join(assets, f)).length, 0);
  console.log(`first route's scripts: ${seen.size} files, ${(raw / 1024).toFixed(1)} kB (${(brotli / 1024).toFixed(1)} kB ` +
    `Brotli) of ${(all / 1024).toFixed(1)} kB in all; goal under 100 kB: ${brotli < 100 * 1024 ? "met" : "MISSED"} as sent, ` +
    `${raw < 100 * 1024 ? "met" : "MISSED"} raw`);
}

// ---- the history screen ----------------------------------------------------------------------

async function historyScreenOpen() {
  const full = await startApp(makeHome("home-full", 10000));
  const empty = await startApp(makeHome("home-empty", 0));
  const browser = await chromium.launchPersistentContext(join(work, "history-profile"), {
    executablePath: "/usr/bin/chromium", headless: true, args: chromiumFlags, viewport: { width: 900, height: 760 },
  });
  const open = async (url) => {
    const cdp = await browser.newCDPSession(browser.pages()[0] ?? (await browser.newPage()));
    await cdp.send("Network.clearBrowserCache");
    await cdp.detach();
    const tab = await browser.newPage();
    await tab.addInitScript(() => {
      new MutationObserver((_, observer) => {
        if (document.querySelector("[data-history-count]")) {
          window.__entriesAt = performance.now();
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true });
    });
    await tab.goto(url.replace(/#.*$/, "") + "#/history");
    await tab.waitForFunction(() => window.__entriesAt !== undefined, null, { timeout: 60000 });
    const at = await tab.evaluate(() => window.__entriesAt);
    const count = await tab.evaluate(() => document.querySelector("[data-history-count]")?.textContent);
    await tab.close();
    return { at, count };
  };
  try {
    const times = { full: [], empty: [] };
    let shown = "";
    for (let run = 0; run <= runs; run += 1) {
      const order = run % 2 === 0 ? ["full", "empty"] : ["empty", "full"];
      for (const side of order) {
        const got = await open(side === "full" ? full.address : empty.address);
        if (side === "full") shown = got.count;
        if (run > 0) times[side].push(got.at);
      }
    }
    const ratio = median(times.full) / median(times.empty);
    console.log(`history screen open (new tab, cache emptied, ${times.full.length} runs): 10000 items ` +
      `${ms(median(times.full))} ("${shown}"), empty ${ms(median(times.empty))}, ${ratio.toFixed(2)}x; ` +
      `goal under 1.5x: ${ratio < 1.5 ? "met" : "MISSED"}`);
  } finally {
    await browser.close();
    await full.stop();
    await empty.stop();
  }
}

const app = await startApp(makeHome("home", 0));
const address = app.address;
try {
  const loads = [];
  let page;
  let browser;
  for (let run = 0; run <= runs; run += 1) {
    await browser?.close();
    // A fresh profile each time: nothing cached, no connection open yet.
    browser = await chromium.launchPersistentContext(join(work, `profile-${run}`), {
      executablePath: "/usr/bin/chromium", headless: true, args: chromiumFlags,
    });
    page = browser.pages()[0] ?? (await browser.newPage());
    await page.goto(address, { waitUntil: "load" });
    const load = await page.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd);
    if (run > 0) loads.push(load);  // the first run warms the program and the disk cache
  }

  // A new tab of the running browser after its cache was emptied: every file comes from the app
  // again, without the browser's own start-up in the figure.
  const coldTabs = [];
  for (let run = 0; run < runs; run += 1) {
    const cdp = await browser.newCDPSession(page);
    await cdp.send("Network.clearBrowserCache");
    await cdp.detach();
    const tab = await browser.newPage();
    await tab.goto(address, { waitUntil: "load" });
    coldTabs.push(await tab.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd));
    await tab.close();
  }

  // The same page loaded again in the same browser: its files come from the browser's cache.
  const reloads = [];
  for (let run = 0; run < runs; run += 1) {
    await page.reload({ waitUntil: "load" });
    reloads.push(await page.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd));
  }

  await page.waitForFunction(() => typeof window.__ORVIX_SHELL__?.invoke === "function");
  const times = await page.evaluate(async (count) => {
    const invoke = () => window.__ORVIX_SHELL__.invoke("core_request", { method: "get_config", params: {} });
    for (let i = 0; i < 20; i += 1) await invoke();
    const out = [];
    for (let i = 0; i < count; i += 1) {
      const start = performance.now();
      await invoke();
      out.push(performance.now() - start);
    }
    return out;
  }, calls);
  await browser.close();
  const raw = await plainCalls(address, calls);

  console.log(`main page load (fresh profile, ${loads.length} runs): median ${ms(median(loads))}, ` +
    `min ${ms(Math.min(...loads))}, max ${ms(Math.max(...loads))}; goal under 150 ms`);
  console.log(`main page in a new tab, browser cache emptied (${coldTabs.length} runs): median ` +
    `${ms(median(coldTabs))}, min ${ms(Math.min(...coldTabs))}; goal under 150 ms`);
  console.log(`main page loaded again (files cached, ${reloads.length} runs): median ${ms(median(reloads))}, ` +
    `min ${ms(Math.min(...reloads))}; goal under 150 ms`);
  console.log(`get_config from the page (${calls} calls, one connection kept alive): median ` +
    `${ms(median(times))}, min ${ms(Math.min(...times))}; goal under 2 ms`);
  console.log(`get_config from a plain client (${calls} calls, one connection kept alive): median ` +
    `${ms(median(raw.times))}, reconnects ${raw.reconnects}`);

  await mainWindowReady();
  await historyScreenOpen();
} finally {
  await app.stop();
  rmSync(work, { recursive: true, force: true });
}
