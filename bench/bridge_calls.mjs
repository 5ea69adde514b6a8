// A bridge call from the page as the user's browser makes it: the real `orvix` (a private home, no
// desktop) and Debian's Chromium in headless mode, driven by playwright-core from tests/e2e. In one
// loaded page, round after round, get_config goes once through the page bridge (over its
// WebSocket) and once as a kept-alive fetch of the same call; prints both medians, side by side,
// and their ratio.
//
//   node bench/bridge_calls.mjs [calls]      (ORVIX_APP names the program; default: build/)
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromium, chromiumFlags, median, startApp } from "./orvix_app.mjs";

const calls = Number(process.argv[2] ?? 500);
const ms = (value) => `${value.toFixed(2)} ms`;

const work = mkdtempSync(join(tmpdir(), "orvix-bench-"));
const app = await startApp(join(work, "home"));
const address = app.address;

try {
  const browser = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: "/usr/bin/chromium", headless: true, args: chromiumFlags,
  });
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.goto(address, { waitUntil: "load" });
  await page.waitForFunction(() => typeof window.__ORVIX_SHELL__?.invoke === "function");
  // The bridge's endpoints live under the page's launch path.
  const invokePath = `${new URL("../../", address).pathname}__orvix/invoke`;
  const { socket, request } = await page.evaluate(async ({ count, path }) => {
    const args = { method: "get_config", params: {} };
    const overSocket = () => window.__ORVIX_SHELL__.invoke("core_request", args);
    const asRequest = () =>
      fetch(path, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ window: "main", command: "core_request", args }),
        credentials: "same-origin",
        cache: "no-store",
      }).then((response) => response.json());
    for (let i = 0; i < 20; i += 1) {
      await overSocket();
      await asRequest();
    }
    const out = { socket: [], request: [] };
    for (let i = 0; i < count; i += 1) {
      let start = performance.now();
      await overSocket();
      out.socket.push(performance.now() - start);
      start = performance.now();
      const answer = await asRequest();
      out.request.push(performance.now() - start);
      if (answer.ok !== true) throw new Error(`the request failed: ${JSON.stringify(answer)}`);
    }
    return out;
  }, { count: calls, path: invokePath });
  await browser.close();

  const overSocket = median(socket);
  const asRequest = median(request);
  console.log(`get_config from the page, ${calls} rounds: over the WebSocket median ${ms(overSocket)} ` +
    `(min ${ms(Math.min(...socket))}); as a kept-alive fetch median ${ms(asRequest)} ` +
    `(min ${ms(Math.min(...request))}); WebSocket / fetch ${(overSocket / asRequest).toFixed(2)}`);
} finally {
  await app.stop();
  rmSync(work, { recursive: true, force: true });
}
