// The native HUD panel's page bridge in a real browser: Chromium runs the bridge script that the
// panel injects, with a stand-in for WebKit's message handler that carries each posted text to
// the panel's host side (the orvix_hud_bridge_host program: the real panel state machine and
// bridge); every script the host evaluates in the page is run in the page. The page is served
// from 127.0.0.1, the HUD's own origin as the host was told.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import http from "node:http";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import readline from "node:readline";
import { after, before, test } from "node:test";

import { launchBrowser, waitFor } from "./support.mjs";

const hostPath = process.env.ORVIX_HUD_BRIDGE_HOST;
const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>HUD</title></head>
<body><div id="root"><p>hud</p></div></body></html>`;

let work;
let server;
let origin;
let host;
let hostLines;
let context;
let page;
let posted = [];
let stderr = "";

// One command to the host at a time; resolves to the scripts it evaluated for it.
let queue = Promise.resolve();
function hostCommand(command) {
  const run = queue.then(
    () =>
      new Promise((resolve) => {
        const scripts = [];
        const onLine = (line) => {
          const message = JSON.parse(line);
          if (message.eval !== undefined) scripts.push(message.eval);
          if (message.done) {
            hostLines.off("line", onLine);
            resolve(scripts);
          }
        };
        hostLines.on("line", onLine);
        host.stdin.write(JSON.stringify(command) + "\n");
      }),
  );
  queue = run.catch(() => {});
  return run;
}

// What the page posts goes to the host; what the host answers runs in the page.
let delivered = Promise.resolve();
function deliver(text, address) {
  posted.push(text);
  delivered = delivered.then(async () => {
    const scripts = await hostCommand({ post: text, page: address });
    for (const script of scripts) await page.evaluate(script);
  });
  return delivered;
}

async function runHost(command) {
  const scripts = await hostCommand(command);
  for (const script of scripts) await page.evaluate(script);
}

const kinds = () => posted.map((text) => JSON.parse(text).kind);

before(async () => {
  assert.ok(hostPath, "ORVIX_HUD_BRIDGE_HOST names the host program");
  work = mkdtempSync(join(tmpdir(), "orvix-hud-bridge-"));
  server = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    response.end(PAGE);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  host = spawn(hostPath, [`${origin}/index.html`], { stdio: ["pipe", "pipe", "pipe"] });
  host.stderr.setEncoding("utf8");
  host.stderr.on("data", (chunk) => (stderr += chunk));
  hostLines = readline.createInterface({ input: host.stdout });
  const script = await new Promise((resolve) => hostLines.once("line", (line) => resolve(JSON.parse(line).script)));
  assert.ok(script.includes("__ORVIX_NATIVE_HUD__"));

  ({ context, page } = await launchBrowser(work));
  await page.exposeFunction("__orvixHudToHost", (text) => deliver(text, page.url()));
  await page.addInitScript(() => {
    window.webkit = { messageHandlers: { orvixHud: { postMessage: (text) => window.__orvixHudToHost(text) } } };
  });
  await page.addInitScript({ content: script });
  await page.goto(`${origin}/index.html`);
  await waitFor(() => kinds().includes("page_probe"), "the probe after ready").catch((error) => {
    throw new Error(`${error.message}; posted ${JSON.stringify(posted)}; host said:\n${stderr}`);
  });
  await delivered;
});

after(async () => {
  await context?.close();
  host?.stdin.end();
  host?.kill();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test("the page is marked as the native HUD and says ready once", async () => {
  const dataset = await page.evaluate(() => ({ ...document.documentElement.dataset }));
  assert.equal(dataset.window, "hud");
  assert.equal(dataset.runtime, "native-hud");
  assert.equal(dataset.hudVisible, "0");
  await page.evaluate(() => window.dispatchEvent(new Event("load")));
  await delivered;
  assert.deepEqual(kinds(), ["ready", "page_probe"]);
  const probe = JSON.parse(JSON.parse(posted[1]).message);
  assert.equal(probe.reason, "bridge_ready");
  assert.equal(probe.hasBridge, "object");
  assert.equal(probe.rootChildCount, 1);
  assert.match(stderr, /native-hud: bridge ready panel_visible=false/);
});

test("the host's visibility reaches the page as a dataset key and an event", async () => {
  await page.evaluate(() => {
    window.__visibility = [];
    window.addEventListener("orvix-native-hud-visibilitychange", () =>
      window.__visibility.push(document.documentElement.dataset.hudVisible));
  });
  await runHost({ show: true });
  await runHost({ show: false });
  assert.deepEqual(await page.evaluate(() => window.__visibility), ["1", "0"]);
});

test("a show comes up once the page says which pill it draws, and the panel follows each later pill", async () => {
  await runHost({ show: true });
  const show = Number(await page.evaluate(() => document.documentElement.dataset.hudShow));
  assert.ok(show > 0);
  assert.match(stderr, new RegExp(`reveal_panel awaiting_paint gen=${show} `));
  await page.evaluate(
    (number) => window.__ORVIX_NATIVE_HUD__.painted(number, { size: "medium", width: 260, frame: 1 }),
    show,
  );
  await delivered;
  assert.match(stderr, /fit_panel width=260 height=84/);
  assert.match(stderr, new RegExp(`reveal_panel painted gen=${show} `));
  await page.evaluate(
    (number) => window.__ORVIX_NATIVE_HUD__.painted(number, { size: "medium", width: 186, frame: 2 }),
    show,
  );
  await delivered;
  assert.match(stderr, /fit_panel width=186 height=60/);
  await runHost({ show: false });
});

test("answers that come out of order settle their own requests, quotes and newlines intact", async () => {
  await page.evaluate(() => {
    const bridge = window.__ORVIX_NATIVE_HUD__;
    window.__first = bridge.request("get_config");
    window.__second = bridge.request("get_diagnostics_snapshot", { a: 1 });
  });
  await waitFor(() => posted.filter((text) => JSON.parse(text).kind === "request").length === 2, "two requests");
  await delivered;
  const [first, second] = posted.slice(-2).map((text) => JSON.parse(text));
  assert.equal(second.id, first.id + 1);
  assert.deepEqual(first.params, {});
  await runHost({ release: 2 });
  await runHost({ release: 1 });
  const results = await page.evaluate(async () => [await window.__first, await window.__second]);
  assert.equal(results[0].method, "get_config");
  assert.equal(results[1].method, "get_diagnostics_snapshot");
  assert.deepEqual(results[1].params, { a: 1 });
  assert.equal(results[0].text, 'say "hi"\nand \\ then </script>');
});

test("a method the HUD may not call is refused with its error", async () => {
  const messages = await page.evaluate(async () => {
    const bridge = window.__ORVIX_NATIVE_HUD__;
    const outcomes = [];
    for (const method of ["restart_app", 'odd"name']) {
      try {
        await bridge.request(method, {});
        outcomes.push("answered");
      } catch (error) {
        outcomes.push(error instanceof Error ? error.message : "not an Error");
      }
    }
    return outcomes;
  });
  assert.deepEqual(messages, ["The HUD may not call restart_app.", 'The HUD may not call odd"name.']);
});

test("a rejection without text, a stale answer and the event subscription", async () => {
  const outcome = await page.evaluate(async () => {
    const bridge = window.__ORVIX_NATIVE_HUD__;
    const pending = bridge.request("get_config");
    bridge.__reject(999, "no such request");
    bridge.__resolve(998, "nor this");
    const seen = [];
    const stop = bridge.subscribe("orvix-core-event", (payload) => seen.push(payload));
    const other = bridge.subscribe("something-else", () => seen.push("other"));
    bridge.__emit({ type: "state" });
    stop();
    other();
    bridge.__emit({ type: "after" });
    return new Promise((resolve) => {
      pending.then(
        () => resolve({ message: "answered", seen }),
        (error) => resolve({ message: error.message, seen }),
      );
      // The request above took the id after the four before it.
      setTimeout(() => bridge.__reject(5, ""), 0);
    });
  });
  assert.equal(outcome.message, "Native HUD request failed");
  assert.deepEqual(outcome.seen, [{ type: "state" }]);
});
