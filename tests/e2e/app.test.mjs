// The real application in a real browser: `orvix` started with a private home folder and no
// desktop prints its main window's address; Debian's Chromium, driven by playwright-core, loads the
// settings page from it and reaches the core through the page bridge. The program is named by
// ORVIX_APP (the runner derives it from the build folder).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { launchBrowser, printedAddress, rawRequest as request, waitFor } from "./support.mjs";

const appPath = process.env.ORVIX_APP;
const rawRequest = (...args) => request(origin, ...args);
let work;
let home;
let app;
let appOutput = "";
let mainUrl;
let origin;
let context;
let page;

const logPath = () => join(home, "Library", "Logs", "Orvix", "orvix.log");
const logText = () => (existsSync(logPath()) ? readFileSync(logPath(), "utf8") : "");
const secretPath = () => join(home, "Library", "Application Support", "Orvix", "web-host.secret");

before(async () => {
  assert.ok(appPath, "ORVIX_APP names the orvix program");
  work = mkdtempSync(join(tmpdir(), "orvix-app-e2e-"));
  home = join(work, "home");
  const env = { ...process.env, HOME: home };
  for (const name of Object.keys(env)) {
    // No desktop, and none of the app's own overrides from the calling environment.
    if (name === "DISPLAY" || name === "WAYLAND_DISPLAY" || name.startsWith("ORVIX_")) delete env[name];
  }
  app = spawn(appPath, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  app.stderr.setEncoding("utf8");
  app.stderr.on("data", (chunk) => {
    appOutput += chunk;
  });
  mainUrl = await printedAddress(app.stdout, 30000, (chunk) => (appOutput += chunk), () => appOutput);
  origin = new URL(mainUrl).origin;

  ({ context, page } = await launchBrowser(work));
});

after(async () => {
  await context?.close();
  if (app && app.exitCode === null && app.signalCode === null) {
    const ended = new Promise((resolve) => app.once("exit", resolve));
    app.kill("SIGTERM");
    const timer = setTimeout(() => app.kill("SIGKILL"), 10000);
    await ended;
    clearTimeout(timer);
  }
  const log = home ? logText() : "";
  if (work) rmSync(work, { recursive: true, force: true });
  for (const line of appOutput.trim().split("\n")) console.log(`app: ${line}`);
  for (const line of log.trim().split("\n")) console.log(`log: ${line}`);
});

test("the app starts its core and prints the main window's address", async () => {
  await waitFor(() => logText().includes("] core start\n"), "core start in the log");
  await waitFor(() => /\] audio selected input: /.test(logText()), "the audio lines in the log");
  const log = logText();
  assert.match(log, /\] audio inputs: /);
  assert.match(log, /\] audio default input: /);

  const url = new URL(mainUrl);
  assert.equal(url.hostname, "127.0.0.1");
  assert.equal(url.pathname, "/w/main/");
  // A fresh home has not completed setup: the main window opens at the settings.
  assert.equal(url.hash, "#/settings");
  const secret = url.searchParams.get("orvix_secret");
  assert.match(secret, /^[0-9a-f]{64}$/);
  assert.equal(readFileSync(secretPath(), "utf8"), `${secret}\n`);
  assert.equal(statSync(secretPath()).mode & 0o777, 0o600);
  assert.ok(!log.includes(secret), "the log never holds the secret");
});

test("the settings page of the embedded UI loads from the app", async () => {
  const response = await page.goto(mainUrl);
  assert.equal(response.status(), 200);
  await page.waitForSelector('.app-frame[data-route-key="settings"] [data-screen="settings"]');
  assert.equal(await page.title(), "Orvix");
  await waitFor(
    async () => (await page.evaluate(() => document.documentElement.dataset.runtime)) === "desktop",
    "the runtime marker",
  );
  assert.equal(page.url(), `${origin}/w/main/#/settings`);
});

test("a core_request from the page reaches the core and its answer comes back", async () => {
  const config = await page.evaluate(() =>
    window.__ORVIX_SHELL__.invoke("core_request", { method: "get_config", params: {} }),
  );
  assert.equal(typeof config, "object");
  assert.ok(["whisper", "parakeet", "qwen"].includes(config.sttProvider), JSON.stringify(config));

  assert.equal(
    await page.evaluate(() => window.__ORVIX_SHELL__.invoke("core_request", { method: "ping", params: {} })),
    true,
  );
  await waitFor(() => logText().includes("core_request start: ping"), "the request's log line");

  const unknown = await page.evaluate(() =>
    window.__ORVIX_SHELL__
      .invoke("core_request", { method: "e2e_no_such_method", params: {} })
      .then(() => "resolved", (error) => String(error)),
  );
  assert.equal(unknown, "Unknown method: e2e_no_such_method");

  const notACommand = await page.evaluate(() =>
    window.__ORVIX_SHELL__.invoke("e2e_no_such_command", {}).then(() => "resolved", (error) => String(error)),
  );
  assert.equal(notACommand, "command e2e_no_such_command not found");
});

test("requests without the secret, from another origin or naming another host are refused", async () => {
  const secret = new URL(mainUrl).searchParams.get("orvix_secret");
  const port = new URL(origin).port;
  const host = `127.0.0.1:${port}`;
  const cookie = `orvix_secret_${port}=${secret}`;
  const invoke = (method) =>
    JSON.stringify({ window: "main", command: "core_request", args: { method, params: {} } });

  assert.equal(await rawRequest("GET", "/w/main/", { Host: host, Cookie: cookie }), 200);
  assert.equal(await rawRequest("GET", "/w/main/", { Host: host }), 403);
  assert.equal(await rawRequest("GET", "/w/main/", { Host: `evil.example:${port}`, Cookie: cookie }), 403);
  const headers = { Host: host, Cookie: cookie, "Content-Type": "application/json" };
  assert.equal(
    await rawRequest("POST", "/__orvix/invoke", { ...headers, Origin: "http://evil.example" }, invoke("e2e_foreign_origin")),
    403,
  );
  assert.equal(
    await rawRequest("POST", "/__orvix/invoke", { Host: host, Origin: `http://${host}`, "Content-Type": "application/json" },
      invoke("e2e_no_secret")),
    403,
  );
  // The same call with everything in order reaches the core.
  assert.equal(
    await rawRequest("POST", "/__orvix/invoke", { ...headers, Origin: `http://${host}` }, invoke("e2e_allowed")),
    200,
  );
  await waitFor(() => logText().includes("core_request start: e2e_allowed"), "the allowed call in the log");

  const log = logText();
  assert.match(log, /web host: refused GET \/w\/main\/ from 127\.0\.0\.1: missing secret/);
  assert.match(log, /web host: refused GET \/w\/main\/ from 127\.0\.0\.1: wrong Host header/);
  assert.match(log, /web host: refused POST \/__orvix\/invoke from 127\.0\.0\.1: foreign Origin/);
  assert.match(log, /web host: refused POST \/__orvix\/invoke from 127\.0\.0\.1: missing secret/);
  // Nothing of a refused call reached the core.
  assert.ok(!log.includes("e2e_foreign_origin"));
  assert.ok(!log.includes("e2e_no_secret"));
});
