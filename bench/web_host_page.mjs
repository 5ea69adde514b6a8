// The window host as the user's browser meets it: the real `orvix` (a private home, no desktop)
// and Debian's Chromium in headless mode, driven by playwright-core from tests/e2e.
//   - the main page's load: a fresh browser profile opens the printed address; the figure is the
//     page's own load event (Navigation Timing), median of the runs; goal under 150 ms; the same in
//     a new tab of the running browser after emptying its cache (every file from the app again,
//     the browser's own start-up left out); and the page loaded again (its files cached);
//   - a bridge call: get_config invoked from the loaded page, one after another (the browser keeps
//     its connection alive), timed inside the page; median, goal under 2 ms;
//   - the same call from a plain client over one kept-alive connection (TCP_NODELAY set, as
//     browsers do), without the browser's share; reconnects count the connections the app closed.
//
//   node bench/web_host_page.mjs [runs]      (ORVIX_APP names the program; default: build/)
import { spawn } from "node:child_process";
import net from "node:net";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "tests", "e2e", "package.json"));
const { chromium } = require("playwright-core");

const runs = Number(process.argv[2] ?? 15);
const calls = 500;
const appPath =
  process.env.ORVIX_APP ?? join(root, process.env.ORVIX_BUILD_DIR ?? "build", "Orvix.app", "Contents", "MacOS", "orvix");
const flags = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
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
const env = { ...process.env, HOME: join(work, "home") };
for (const name of Object.keys(env)) {
  if (name === "DISPLAY" || name === "WAYLAND_DISPLAY" || name.startsWith("ORVIX_")) delete env[name];
}
const app = spawn(appPath, [], { env, stdio: ["ignore", "pipe", "inherit"] });
const address = await new Promise((done, fail) => {
  let text = "";
  const timer = setTimeout(() => fail(new Error("the app printed no address")), 30000);
  app.stdout.setEncoding("utf8");
  app.stdout.on("data", (chunk) => {
    text += chunk;
    const line = text.split("\n").find((l) => l.startsWith("http://"));
    if (line) {
      clearTimeout(timer);
      done(line.trim());
    }
  });
  app.on("exit", () => fail(new Error("the app ended before printing its address")));
});

try {
  const loads = [];
  let page;
  let browser;
  for (let run = 0; run <= runs; run += 1) {
    await browser?.close();
    // A fresh profile each time: nothing cached, no connection open yet.
    browser = await chromium.launchPersistentContext(join(work, `profile-${run}`), {
      executablePath: "/usr/bin/chromium", headless: true, args: flags,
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
} finally {
  app.kill("SIGTERM");
  await new Promise((done) => app.once("exit", done));
  rmSync(work, { recursive: true, force: true });
}
