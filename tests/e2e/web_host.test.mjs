// The web UI in a real browser: Debian's Chromium, driven by playwright-core, opens the main
// window's page from the app's loopback web host and reaches the core through the page bridge.
// The app is the stand-in program named by ORVIX_WEB_HOST_DEMO (orvix_web_host_demo).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { launchBrowser, printedAddress, rawRequest, waitFor } from "./support.mjs";

const demoPath = process.env.ORVIX_WEB_HOST_DEMO;
let work;
let demo;
let demoLog = "";
let mainUrl;
let origin;
// The launch's own path, which the pages and the secret's cookie live under.
let launch;
let secretFile;
let context;
let page;

const rawGet = (path, headers) => rawRequest(origin, "GET", path, headers);

before(async () => {
  assert.ok(demoPath, "ORVIX_WEB_HOST_DEMO names the stand-in app");
  work = mkdtempSync(join(tmpdir(), "orvix-e2e-"));
  secretFile = join(work, "support", "web-host.secret");
  demo = spawn(demoPath, ["--secret-file", secretFile], { stdio: ["pipe", "pipe", "pipe"] });
  demo.stderr.setEncoding("utf8");
  demo.stderr.on("data", (chunk) => {
    demoLog += chunk;
  });
  mainUrl = await printedAddress(demo.stdout, 20000, () => {}, () => demoLog);
  origin = new URL(mainUrl).origin;
  launch = new URL(mainUrl).pathname.replace(/\/w\/main\/$/, "");

  ({ context, page } = await launchBrowser(work));
});

after(async () => {
  await context?.close();
  if (demo && demo.exitCode === null) {
    const ended = new Promise((resolve) => demo.once("exit", resolve));
    demo.stdin.end();
    const timer = setTimeout(() => demo.kill("SIGKILL"), 10000);
    await ended;
    clearTimeout(timer);
  }
  if (work) rmSync(work, { recursive: true, force: true });
  // What the app logged (refusals among it) helps to read a failure.
  for (const line of demoLog.trim().split("\n")) console.log(`app: ${line}`);
});

test("the app prints the main window's address and keeps its secret in a private file", () => {
  const url = new URL(mainUrl);
  assert.match(url.hostname, /^127\.\d+\.\d+\.\d+$/);
  assert.notEqual(url.hostname, "127.0.0.1");
  assert.match(url.pathname, /^\/[0-9a-f]{32}\/w\/main\/$/);
  assert.equal(url.hash, "#/settings");
  const secret = url.searchParams.get("orvix_secret");
  assert.match(secret, /^[0-9a-f]{64}$/);
  assert.equal(readFileSync(secretFile, "utf8"), `${mainUrl.replace(/#.*$/, "")}\n`);
  assert.equal(statSync(secretFile).mode & 0o777, 0o600);
  assert.ok(!demoLog.includes(secret), "the log never holds the secret");
});

test("the settings page of the embedded UI loads from the web host", async () => {
  // Everything the page loads (scripts, styles, fonts, its icon) comes from under the launch path
  // with the cookie: no refusal on the way.
  const answers = [];
  const record = (answer) => {
    if (answer.url().startsWith(origin)) answers.push({ url: answer.url(), status: answer.status() });
  };
  page.on("response", record);
  const response = await page.goto(mainUrl);
  assert.equal(response.status(), 200);
  await page.waitForSelector('.app-frame[data-route-key="settings"] [data-screen="settings"]');
  assert.equal(await page.title(), "Orvix");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.runtime), "desktop");
  assert.equal(await page.locator("[data-pane-header] h1").textContent(), "Settings");
  // The secret has left the address; the page goes on with its cookie.
  assert.equal(page.url(), `${origin}${launch}/w/main/#/settings`);
  assert.equal(await page.evaluate(() => typeof window.__ORVIX_SHELL__.invoke), "function");
  page.off("response", record);
  assert.ok(answers.some((a) => a.url.endsWith(".js")), JSON.stringify(answers));
  assert.ok(answers.some((a) => a.url.endsWith(".css")), JSON.stringify(answers));
  for (const answer of answers) {
    assert.ok(answer.url.startsWith(`${origin}${launch}/`), answer.url);
    assert.ok(answer.status < 400, JSON.stringify(answer));
  }
  assert.equal(
    await page.evaluate(() => document.querySelector('link[rel="icon"]').getAttribute("href")),
    `${launch}/favicon.ico`,
  );
});

test("every call goes over the page's WebSocket, one made before it opens too", async () => {
  const fresh = await context.newPage();
  const requests = [];
  const sent = [];
  fresh.on("request", (request) => {
    if (request.url().includes("/__orvix/invoke")) requests.push(request.url());
  });
  fresh.on("websocket", (socket) => socket.on("framesent", (frame) => sent.push(String(frame.payload))));
  // A call the moment the bridge exists, long before its socket can be open.
  await fresh.addInitScript(() => {
    const observer = new MutationObserver(() => {
      if (!window.__ORVIX_SHELL__ || window.__earlyCall) return;
      window.__earlyCall = window.__ORVIX_SHELL__.invoke("core_request", { method: "ping", params: { early: true } });
      observer.disconnect();
    });
    observer.observe(document, { childList: true, subtree: true });
  });
  await fresh.goto(`${origin}${launch}/w/main/#/settings`);
  await fresh.waitForSelector('[data-screen="settings"]');
  assert.equal(await fresh.evaluate(() => window.__earlyCall), "pong");
  assert.equal(
    await fresh.evaluate(() => window.__ORVIX_SHELL__.invoke("core_request", { method: "ping", params: {} })),
    "pong",
  );
  assert.ok(sent.some((text) => text.includes('"early":true')), JSON.stringify(sent));
  // The screen's own calls went the same way; no call went as a request.
  assert.ok(sent.length >= 3, JSON.stringify(sent));
  assert.deepEqual(requests, []);
  await fresh.close();
});

test("a core_request sent through the bridge reaches the core and its answer comes back", async () => {
  const answer = await page.evaluate(() =>
    window.__ORVIX_SHELL__.invoke("core_request", { method: "ping", params: {} }),
  );
  assert.equal(answer, "pong");

  const refused = await page.evaluate(() =>
    window.__ORVIX_SHELL__
      .invoke("core_request", { method: "get_nothing", params: {} })
      .then(() => "resolved", (error) => String(error)),
  );
  assert.equal(refused, "Unknown method: get_nothing");

  const unknown = await page.evaluate(() =>
    window.__ORVIX_SHELL__.invoke("no_such_command", {}).then(() => "resolved", (error) => String(error)),
  );
  assert.equal(unknown, "Command no_such_command not found");
});

test("events the app emits reach every open page of the window", async () => {
  const second = await context.newPage();
  await second.goto(`${origin}${launch}/w/main/#/history`);
  await second.waitForSelector('[data-screen="history"]');

  const subscribe = () =>
    window.__ORVIX_SHELL__.listen("orvix-core-event", (event) => {
      (window.__received ??= []).push(event.payload);
    });
  await page.evaluate(subscribe);
  await second.evaluate(subscribe);

  // The pages' event streams connect on their own time: send until both have heard one.
  const received = (p) => p.evaluate(() => (window.__received ?? []).length);
  let sent = 0;
  await waitFor(async () => {
    if ((await received(page)) > 0 && (await received(second)) > 0) return true;
    sent += 1;
    await page.evaluate(
      (n) => window.__ORVIX_SHELL__.invoke("demo_emit", { type: "state", state: "listening", n }),
      sent,
    );
    return false;
  }, "the event on both pages");

  for (const p of [page, second]) {
    const payload = await p.evaluate(() => window.__received[0]);
    assert.equal(payload.type, "state");
    assert.equal(payload.state, "listening");
  }
  await second.close();
});

test("the UI's window calls act on the window", async () => {
  const result = await page.evaluate(async () => {
    const win = window.__ORVIX_SHELL__.currentWindow;
    await win.setSize({ width: 640, height: 480 });
    await win.setPosition({ x: 12, y: 34 });
    await win.show();
    return {
      label: win.label,
      size: await win.innerSize(),
      position: await win.outerPosition(),
      scale: await win.scaleFactor(),
      visible: await win.isVisible(),
      dragging: await win.startDragging(),
    };
  });
  assert.deepEqual(result, {
    label: "main",
    size: { width: 640, height: 480 },
    position: { x: 12, y: 34 },
    scale: 1,
    visible: true,
    dragging: null,
  });
});

test("a page of another origin cannot reach the bridge's endpoints", async () => {
  const foreign = http.createServer((_, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  const foreignOrigin = `http://127.0.0.1:${foreign.address().port}`;
  try {
    const other = await context.newPage();
    await other.goto(`${foreignOrigin}/`);
    const outcome = await other.evaluate(async (target) => {
      try {
        const response = await fetch(`${target}/__orvix/invoke`, {
          method: "POST",
          credentials: "include",
          headers: { "Content-Type": "text/plain" },
          body: JSON.stringify({ window: "main", command: "core_request", args: { method: "ping" } }),
        });
        return `answered ${response.status}`;
      } catch (error) {
        return "blocked";
      }
    }, origin);
    // No CORS headers: the browser hides whatever came back; the host refused it anyway.
    assert.equal(outcome, "blocked");
    await waitFor(() => demoLog.includes("refused POST /__orvix/invoke from 127.0.0.1: foreign Origin"),
      "the refusal in the log");
    // WebSockets are not bound by the same-origin rules: the host refuses another origin's itself.
    const socketOutcome = await other.evaluate(
      (target) =>
        new Promise((resolve) => {
          const socket = new WebSocket(`${target.replace("http:", "ws:")}/__orvix/socket?window=main`);
          socket.onopen = () => resolve("opened");
          socket.onerror = () => resolve("refused");
        }),
      origin,
    );
    assert.equal(socketOutcome, "refused");
    await waitFor(() => demoLog.includes("refused GET /__orvix/socket from 127.0.0.1: foreign Origin"),
      "the socket's refusal in the log");
    await other.close();
  } finally {
    foreign.close();
  }
});

test("a request naming another host is refused", async () => {
  const secret = new URL(mainUrl).searchParams.get("orvix_secret");
  const { port, host } = new URL(origin);
  const cookie = `orvix_secret_${port}=${secret}`;
  assert.equal(await rawGet("/w/main/", { Host: host, Cookie: cookie }), 200);
  assert.equal(await rawGet("/w/main/", { Host: `127.0.0.1:${port}`, Cookie: cookie }), 403);
  assert.equal(await rawGet("/w/main/", { Host: `evil.example:${port}`, Cookie: cookie }), 403);
  assert.equal(
    await rawGet("/w/main/", { Host: host, Cookie: cookie, Origin: "http://evil.example" }),
    403,
  );
});

test("the secret's cookie never reaches another server on the app's own address", async () => {
  // Any local user can read the app's address from /proc/net/tcp and listen on another port of
  // it; browsers keep cookies per host, not per port.
  const { hostname } = new URL(origin);
  const secret = new URL(mainUrl).searchParams.get("orvix_secret");
  const seen = [];
  const foreign = http.createServer((request, response) => {
    seen.push({ url: request.url, headers: request.headers });
    if (request.url === "/linked") {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(
        "<!doctype html><title>elsewhere</title><link rel=stylesheet href=/style.css>" +
          "<img src=/image.png><img src=/w/main/assets/x.png>" +
          "<script>fetch('/__orvix/invoke', { method: 'POST', credentials: 'include', body: '{}' })" +
          ".finally(() => fetch('/done'))</script>",
      );
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => foreign.listen(0, hostname, resolve));
  const elsewhere = `http://${hostname}:${foreign.address().port}`;
  try {
    // The app's page is open and holds its cookie; one click on a link takes it to the other port.
    const own = await context.newPage();
    await own.goto(`${origin}${launch}/w/main/#/settings`);
    await own.waitForSelector('[data-screen="settings"]');
    await own.evaluate((target) => {
      const link = document.createElement("a");
      link.href = target;
      link.id = "e2e-same-address-link";
      link.textContent = "elsewhere";
      document.body.append(link);
    }, `${elsewhere}/linked`);
    await own.click("#e2e-same-address-link");
    await waitFor(() => seen.some((r) => r.url === "/done") && seen.some((r) => r.url === "/image.png"),
      "the other port's page and its requests");
    await own.close();
    const everything = JSON.stringify(seen);
    assert.ok(seen.length >= 5, everything);
    assert.ok(!everything.includes(secret), `the other port saw the secret: ${everything}`);
    assert.ok(!everything.includes("orvix_secret"), `the other port saw the cookie: ${everything}`);
    assert.ok(!everything.includes(launch.slice(1)), `the other port saw the launch path: ${everything}`);
  } finally {
    foreign.close();
  }
});

test("a page without the secret gets 403 and a page that says how to open the app", async () => {
  await context.clearCookies();
  const fresh = await context.newPage();
  const response = await fresh.goto(`${origin}${launch}/w/main/#/settings`);
  assert.equal(response.status(), 403);
  assert.match(await fresh.textContent("h1"), /Open Orvix from the app/);
  assert.ok((await fresh.textContent("body")).includes(secretFile));
  assert.equal(await fresh.evaluate(() => typeof window.__ORVIX_SHELL__), "undefined");
  assert.ok(demoLog.includes("refused GET /w/main/ from 127.0.0.1: missing secret"));
  await fresh.close();
});
