// The real application in a real browser: `orvix` started with a private home folder and no
// desktop prints its main window's address; Debian's Chromium, driven by playwright-core, loads the
// settings page from it and reaches the core through the page bridge. The program is named by
// ORVIX_APP (the runner derives it from the build folder).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import {
  fullRequest,
  launchBrowser,
  openSocket,
  printedAddress,
  rawRequest as request,
  waitFor,
} from "./support.mjs";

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
  // Setup done before: on a fresh home the setup wizard would cover the page these tests click in.
  const data = join(home, "Library", "Application Support", "Orvix");
  mkdirSync(data, { recursive: true, mode: 0o700 });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ onboarding_completed: true }), { mode: 0o600 });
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
  // A loopback address of its own, so that the cookie never goes to another server on 127.0.0.1.
  assert.match(url.hostname, /^127\.\d+\.\d+\.\d+$/);
  assert.notEqual(url.hostname, "127.0.0.1");
  // The pages live under a path of the launch's own, which the secret's cookie is bound to.
  assert.match(url.pathname, /^\/[0-9a-f]{32}\/w\/main\/$/);
  // Setup is complete in this home: the main window opens at its default route (a fresh home opens
  // at the settings, under the setup wizard: screens_setup.test.mjs).
  assert.equal(url.hash, "");
  const secret = url.searchParams.get("orvix_secret");
  assert.match(secret, /^[0-9a-f]{64}$/);
  // The file holds the main window's address.
  assert.equal(readFileSync(secretPath(), "utf8"), `${mainUrl.replace(/#.*$/, "")}\n`);
  assert.equal(statSync(secretPath()).mode & 0o777, 0o600);
  assert.ok(!log.includes(secret), "the log never holds the secret");
});

// What the page sends over its WebSocket to the app.
const socketFrames = [];

test("the settings page of the embedded UI loads from the app", async () => {
  page.on("websocket", (socket) => {
    if (new URL(socket.url()).pathname.endsWith("/__orvix/socket")) {
      socket.on("framesent", (frame) => socketFrames.push(String(frame.payload)));
    }
  });
  const response = await page.goto(mainUrl);
  assert.equal(response.status(), 200);
  await page.waitForSelector('.app-frame[data-route-key="settings"] [data-screen="settings"]');
  assert.equal(await page.title(), "Orvix");
  await waitFor(
    async () => (await page.evaluate(() => document.documentElement.dataset.runtime)) === "desktop",
    "the runtime marker",
  );
  assert.equal(page.url(), `${origin}${new URL(mainUrl).pathname}#/settings`);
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
  assert.equal(notACommand, "Command e2e_no_such_command not found");

  // Once the page's WebSocket is open, its calls go over it.
  await waitFor(async () => {
    await page.evaluate(() =>
      window.__ORVIX_SHELL__.invoke("core_request", { method: "e2e_over_the_socket", params: {} }).catch(() => null),
    );
    return socketFrames.some((frame) => frame.includes("e2e_over_the_socket"));
  }, "a call over the WebSocket");
  const sent = JSON.parse(socketFrames.find((frame) => frame.includes("e2e_over_the_socket")));
  assert.equal(sent.command, "core_request");
  assert.equal(typeof sent.id, "number");
});

test("the page's permitted plugin commands are answered, behind the capability check", async () => {
  // No desktop opens an address here: the page opens it in a new tab of its own browser.
  await context.route("https://example.com/**", (route) => route.fulfill({ contentType: "text/html", body: "sign-in" }));
  const tab = context.waitForEvent("page");
  const outcomes = await page.evaluate(async () => {
    const shell = window.__ORVIX_SHELL__;
    const settle = (promise) =>
      promise.then((value) => ({ value }), (error) => ({ error: String(error) }));
    return {
      dragging: await settle(shell.currentWindow.startDragging()),
      dragCommand: await settle(shell.invoke("plugin:window|start_dragging", { label: "main" })),
      listen: await settle(shell.invoke("plugin:event|listen", { event: "orvix-core-event", target: { kind: "Any" } })),
      dialog: await settle(shell.invoke("plugin:dialog|open", { options: { directory: true } })),
      https: await settle(shell.invoke("plugin:opener|open_url", { url: "https://example.com/sign-in" })),
      file: await settle(shell.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" })),
      capitals: await settle(shell.invoke("plugin:opener|open_url", { url: "HTTPS://EXAMPLE.COM" })),
      program: await settle(shell.invoke("plugin:opener|open_url", { url: "https://example.com", with: "firefox" })),
      setSize: await settle(shell.currentWindow.setSize({ width: 10, height: 10 })),
      save: await settle(shell.invoke("plugin:dialog|save", {})),
      scale: await settle(shell.currentWindow.scaleFactor()),
    };
  });
  assert.deepEqual(outcomes.dragging, { value: null });
  assert.deepEqual(outcomes.dragCommand, { value: null });
  assert.equal(typeof outcomes.listen.value, "number", JSON.stringify(outcomes.listen));
  assert.deepEqual(
    outcomes.dialog,
    { error: "Choosing a file or folder needs the Orvix desktop window: a browser tab cannot give the app a path" },
    "a browser tab cannot choose a path for the app: said, not a silent cancel",
  );
  assert.deepEqual(outcomes.https, { value: null });
  const opened = await tab;
  await opened.waitForLoadState();
  assert.equal(opened.url(), "https://example.com/sign-in");
  assert.equal(await opened.evaluate(() => window.opener), null, "the opened page cannot reach back into the app's");
  await opened.close();
  assert.deepEqual(outcomes.file, { error: "Not allowed to open url file:///etc/passwd" });
  assert.deepEqual(outcomes.capitals, { error: "Not allowed to open url HTTPS://EXAMPLE.COM" });
  assert.deepEqual(outcomes.program, { error: "Not allowed to open url https://example.com with firefox" });
  assert.deepEqual(outcomes.setSize, { error: "Command plugin:window|set_size not allowed by ACL" });
  assert.deepEqual(outcomes.save, { error: "Command plugin:dialog|save not allowed by ACL" });
  assert.deepEqual(outcomes.scale, { value: 1 });

  // A browser that opens no tab (a blocked pop-up) makes the call fail, and the reveal and the
  // notification service, which a tab cannot reach, say so.
  const refused = await page.evaluate(async () => {
    const shell = window.__ORVIX_SHELL__;
    const settle = (promise) =>
      promise.then((value) => ({ value }), (error) => ({ error: String(error) }));
    const open = window.open;
    window.open = () => null;
    try {
      return {
        blocked: await settle(shell.invoke("plugin:opener|open_url", { url: "https://example.com/sign-in" })),
        reveal: await settle(shell.invoke("plugin:opener|reveal_item_in_dir", { paths: ["/tmp"] })),
        granted: await settle(shell.invoke("plugin:notification|is_permission_granted", {})),
        notify: await settle(shell.invoke("plugin:notification|notify", { options: { title: "Copied" } })),
      };
    } finally {
      window.open = open;
    }
  });
  assert.deepEqual(refused.blocked, { error: "The browser did not open a new tab for https://example.com/sign-in" });
  assert.deepEqual(refused.reveal, { error: "Showing an item in its folder needs a desktop: there is none to ask for this page" });
  assert.deepEqual(refused.granted, { value: false });
  assert.deepEqual(refused.notify, { error: "No desktop notification service can be reached" });

  // The page's subscription goes through the check too, and events reach it.
  const subscribed = await page.evaluate(async () => {
    const unlisten = await window.__ORVIX_SHELL__.listen("e2e-event", () => {});
    unlisten();
    return typeof unlisten;
  });
  assert.equal(subscribed, "function");
});

test("a call that names a page other than the app's own content is refused, core_request too", async () => {
  const { port, host } = new URL(origin);
  const secret = new URL(mainUrl).searchParams.get("orvix_secret");
  const call = (referer) =>
    fullRequest(origin, "POST", "/__orvix/invoke", {
      Host: host, Origin: origin, Cookie: `orvix_secret_${port}=${secret}`, Referer: referer,
      "Content-Type": "application/json",
    }, JSON.stringify({ window: "main", command: "core_request", args: { method: "e2e_remote_page", params: {} } }));
  const remote = await call("https://elsewhere.example/page");
  assert.equal(remote.status, 200);
  assert.deepEqual(JSON.parse(remote.body), { ok: false, error: "Command core_request not allowed by ACL" });
  const own = await call(`${origin}/w/main/`);
  assert.deepEqual(JSON.parse(own.body), { ok: false, error: "Unknown method: e2e_remote_page" });
});

test("a server on another 127.0.0.1 port that the browser visits learns nothing that opens the bridge", async () => {
  const secret = new URL(mainUrl).searchParams.get("orvix_secret");
  const seen = [];
  const foreign = http.createServer((request, response) => {
    seen.push({ url: request.url, headers: request.headers });
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  const foreignPort = foreign.address().port;
  try {
    // The app's page is open and holds its cookie; the user types another local address, and the
    // app's page links to one.
    const other = await context.newPage();
    await other.goto(`http://127.0.0.1:${foreignPort}/typed`);
    await other.goto(`http://localhost:${foreignPort}/typed-by-name`);
    await page.evaluate((target) => {
      const link = document.createElement("a");
      link.href = target;
      link.textContent = "elsewhere";
      link.id = "e2e-foreign-link";
      document.body.append(link);
    }, `http://127.0.0.1:${foreignPort}/linked`);
    const [popup] = await Promise.all([
      context.waitForEvent("page"),
      page.click("#e2e-foreign-link", { modifiers: ["Shift"] }),
    ]);
    await popup.waitForLoadState();
    await waitFor(() => seen.some((r) => r.url === "/linked"), "the linked visit");
    await popup.close();
    await other.close();
    assert.ok(seen.length >= 3, JSON.stringify(seen));
    const everything = JSON.stringify(seen);
    assert.ok(!everything.includes(secret), "the foreign server saw the secret");
    assert.ok(!everything.includes("orvix_secret"), "the foreign server saw the cookie's name");
    assert.ok(!everything.includes(new URL(origin).hostname), "the foreign server saw the app's address");
  } finally {
    foreign.close();
  }
});

test("five pipelined calls on one connection are all answered, in order", { timeout: 120000 }, async () => {
  const { port, host } = new URL(origin);
  const secret = new URL(mainUrl).searchParams.get("orvix_secret");
  let requests = "";
  for (let i = 1; i <= 5; i += 1) {
    const body = JSON.stringify({ window: "main", command: "core_request", args: { method: `e2e_pipe_${i}`, params: {} } });
    requests += `POST /__orvix/invoke HTTP/1.1\r\nHost: ${host}\r\nOrigin: ${origin}\r\n` +
      `Cookie: orvix_secret_${port}=${secret}\r\nContent-Type: application/json\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  }
  const socket = await openSocket(origin);
  socket.write(requests);
  const bodies = () => {
    const out = [];
    let text = socket.received.toString();
    for (;;) {
      const end = text.indexOf("\r\n\r\n");
      if (end < 0) break;
      const length = Number(/content-length: *(\d+)/i.exec(text.slice(0, end))?.[1] ?? -1);
      if (length < 0 || text.length < end + 4 + length) break;
      out.push(JSON.parse(text.slice(end + 4, end + 4 + length)));
      text = text.slice(end + 4 + length);
    }
    return out;
  };
  await waitFor(() => bodies().length === 5 || socket.closedByPeer, "five answers");
  socket.destroy();
  assert.deepEqual(
    bodies().map((answer) => answer.error),
    [1, 2, 3, 4, 5].map((i) => `Unknown method: e2e_pipe_${i}`),
  );
});

test("with 1000 idle and 100 dripping connections held open, the page and a call are still answered", { timeout: 120000 }, async () => {
  const { host } = new URL(origin);
  const idle = [];
  const dripping = [];
  try {
    // Opened a hundred at a time, well within the time the app gives a connection for its head.
    for (let i = 0; i < 10; i += 1) {
      idle.push(...(await Promise.all(Array.from({ length: 100 }, () => openSocket(origin)))));
    }
    dripping.push(...(await Promise.all(Array.from({ length: 100 }, () => openSocket(origin)))));
    for (const socket of dripping) socket.write(`GET /w/main/ HTTP/1.1\r\nHost: ${host}\r\n`);
    let line = 0;
    const drip = setInterval(() => {
      line += 1;
      for (const socket of dripping) if (!socket.closedByPeer) socket.write(`X-Drip-${line}: 1\r\n`);
    }, 2000);
    try {
      const started = performance.now();
      const secret = new URL(mainUrl).searchParams.get("orvix_secret");
      const served = await fullRequest(origin, "GET", "/w/main/", {
        Host: host, Cookie: `orvix_secret_${new URL(origin).port}=${secret}`,
      });
      const pageTook = performance.now() - started;
      const callStarted = performance.now();
      const config = await page.evaluate(() =>
        window.__ORVIX_SHELL__.invoke("core_request", { method: "get_config", params: {} }),
      );
      const callTook = performance.now() - callStarted;
      console.log(`under 1000 idle and 100 dripping connections: page ${pageTook.toFixed(1)} ms, ` +
        `get_config ${callTook.toFixed(1)} ms (goal under 1000 ms each)`);
      assert.equal(served.status, 200);
      assert.ok(served.body.toString().includes("__ORVIX_SHELL__"));
      assert.equal(typeof config.sttProvider, "string");
      // All of them were still held open while the app answered.
      assert.equal([...idle, ...dripping].filter((socket) => socket.closedByPeer).length, 0);
    } finally {
      clearInterval(drip);
    }
  } finally {
    for (const socket of [...idle, ...dripping]) socket.destroy();
  }
});

test("40 connections sending 10 000 header lines each leave the app small and answering", { timeout: 120000 }, async () => {
  const { host } = new URL(origin);
  const rss = () => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${app.pid}/status`, "utf8"))[1]) * 1024;
  let peak = rss();
  const sampler = setInterval(() => (peak = Math.max(peak, rss())), 20);
  try {
    const floods = [];
    for (let i = 0; i < 40; i += 1) {
      floods.push(
        openSocket(origin).then(
          (socket) =>
            new Promise((resolve) => {
              let lines = `GET /w/main/ HTTP/1.1\r\nHost: ${host}\r\n`;
              for (let n = 0; n < 10000; n += 1) lines += `X-Flood-${n}: ${"x".repeat(20)}\r\n`;
              socket.write(lines + "\r\n", () => {});
              socket.on("close", resolve);
              setTimeout(() => resolve(socket.destroy()), 15000);
            }),
          () => undefined,
        ),
      );
    }
    await Promise.all(floods);
  } finally {
    clearInterval(sampler);
  }
  peak = Math.max(peak, rss());
  console.log(`RSS under the header flood: peak ${(peak / 1048576).toFixed(1)} MB (limit 100 MB)`);
  assert.ok(peak < 100 * 1048576, `RSS peaked at ${peak} bytes`);
  const config = await page.evaluate(() =>
    window.__ORVIX_SHELL__.invoke("core_request", { method: "get_config", params: {} }),
  );
  assert.equal(typeof config.sttProvider, "string");
});

test("the app's files: the icon, cached files, and the stored Brotli stream as it is", async () => {
  const { host, port } = new URL(origin);
  const secret = new URL(mainUrl).searchParams.get("orvix_secret");
  const headers = { Host: host, Cookie: `orvix_secret_${port}=${secret}` };
  const icon = await fullRequest(origin, "GET", "/favicon.ico", headers);
  assert.equal(icon.status, 200);
  assert.equal(icon.headers["content-type"], "image/x-icon");
  assert.deepEqual([...icon.body.subarray(0, 4)], [0, 0, 1, 0]);

  const pageHtml = (await fullRequest(origin, "GET", "/w/main/", headers)).body.toString();
  // The entry is started by an inline script: `script.src = "./assets/….js"`.
  const script = /src = "\.?(\/assets\/[^"]+\.js)"/.exec(pageHtml)?.[1];
  assert.ok(script, "the page names its main script");
  const brotli = await fullRequest(origin, "GET", script, { ...headers, "Accept-Encoding": "gzip, deflate, br" });
  assert.equal(brotli.status, 200);
  assert.equal(brotli.headers["content-encoding"], "br");
  assert.match(brotli.headers["cache-control"], /max-age=\d+/);
  const plain = await fullRequest(origin, "GET", script, { ...headers, "Accept-Encoding": "gzip" });
  assert.equal(plain.headers["content-encoding"], undefined);
  assert.ok(plain.body.length > brotli.body.length);
  const { brotliDecompressSync } = await import("node:zlib");
  assert.deepEqual(brotliDecompressSync(brotli.body), plain.body);
});

test("a page opened without the secret says how to open the app", async () => {
  // Another browser profile: no cookie, no secret.
  const stranger = await launchBrowser(join(work, "stranger"));
  const fresh = stranger.page;
  try {
    const response = await fresh.goto(`${origin}/w/main/#/history`);
    assert.equal(response.status(), 403);
    const text = await fresh.textContent("body");
    assert.match(text, /Open Orvix from the app/);
    assert.match(text, /start Orvix again/);
    assert.match(text, /Library\/Application Support\/Orvix\/web-host\.secret/);
    assert.equal(await fresh.evaluate(() => typeof window.__ORVIX_SHELL__), "undefined");
  } finally {
    await stranger.context.close();
  }
});

test("requests without the secret, from another origin or naming another host are refused", async () => {
  const secret = new URL(mainUrl).searchParams.get("orvix_secret");
  const { port, host } = new URL(origin);
  const cookie = `orvix_secret_${port}=${secret}`;
  const invoke = (method) =>
    JSON.stringify({ window: "main", command: "core_request", args: { method, params: {} } });

  assert.equal(await rawRequest("GET", "/w/main/", { Host: host, Cookie: cookie }), 200);
  assert.equal(await rawRequest("GET", "/w/main/", { Host: host }), 403);
  assert.equal(await rawRequest("GET", "/w/main/", { Host: `evil.example:${port}`, Cookie: cookie }), 403);
  assert.equal(await rawRequest("GET", "/w/main/", { Host: `127.0.0.1:${port}`, Cookie: cookie }), 403);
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

test("with a desktop, the browser gets a private page that forwards to the window", { timeout: 120000 }, async () => {
  const desktopHome = join(work, "desktop-home");
  const bin = join(work, "bin");
  const opened = join(work, "xdg-open.log");
  mkdirSync(bin, { recursive: true });
  const standin = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures", "bin", "xdg-open-standin");
  symlinkSync(standin, join(bin, "xdg-open"));
  const env = { ...process.env, HOME: desktopHome, DISPLAY: ":e2e", PATH: `${bin}:${process.env.PATH}`,
    XDG_OPEN_STANDIN_RECORD: opened };
  for (const name of Object.keys(env)) if (name === "WAYLAND_DISPLAY" || name.startsWith("ORVIX_")) delete env[name];
  const second = spawn(appPath, [], { env, stdio: ["ignore", "pipe", "ignore"] });
  const browser = await launchBrowser(join(work, "desktop-browser"));
  try {
    const address = await printedAddress(second.stdout, 30000);
    await waitFor(() => existsSync(opened) && readFileSync(opened, "utf8").includes("\n"), "the browser being opened");
    const argument = readFileSync(opened, "utf8").trim();
    // The secret never travels on a command line: the argument is a private file that has it.
    assert.ok(!argument.includes("orvix_secret"), argument);
    assert.equal(argument, join(desktopHome, "Library", "Application Support", "Orvix", "open-window.html"));
    assert.equal(statSync(argument).mode & 0o777, 0o600);
    await browser.page.goto(`file://${argument}`);
    await browser.page.waitForSelector('.app-frame[data-route-key="settings"] [data-screen="settings"]');
    const landed = new URL(browser.page.url());
    assert.equal(landed.origin, new URL(address).origin);
    assert.equal(landed.pathname, new URL(address).pathname);
    assert.equal(landed.search, "", "the secret has left the address");
    assert.equal(
      await browser.page.evaluate(() => window.__ORVIX_SHELL__.invoke("core_request", { method: "ping", params: {} })),
      true,
    );
  } finally {
    await browser.context.close();
    const ended = new Promise((resolve) => second.once("exit", resolve));
    second.kill("SIGTERM");
    await ended;
  }
});
