// The HUD page of the native panel in a real browser: the built HUD folder, served from
// 127.0.0.1, with a stand-in for the panel's page bridge whose snapshot holds an error. Each of
// the longest error sentences is shown whole: the page asks the panel for the width it needs
// (the test then gives the page that size, as the panel does), says it has drawn the show only
// once the message fits, and the message is then neither cut nor clamped. Screenshots go to
// ORVIX_E2E_SCREENSHOTS.
import assert from "node:assert/strict";
import http from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { after, before, test } from "node:test";

import { launchBrowser, waitFor } from "./support.mjs";

const app = process.env.ORVIX_APP;
const hudDir = app ? join(dirname(dirname(app)), "Resources", "resources", "hud-dist") : "";
const shots = process.env.ORVIX_E2E_SCREENSHOTS;
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".svg": "image/svg+xml" };

const longLine =
  "whisper_full_with_state: failed to decode the audio of the recording because the input device delivered " +
  "samples at a rate that the model does not accept";
const MESSAGES = [
  ["model", "The model file could not be loaded: invalid model data."],
  ["transcribe", `Whisper could not transcribe the recording: ${longLine}.`],
  ["no-engine", "Qwen runtime not ready. Finish setup before dictation."],
];

let work;
let server;
let origin;
let context;

before(async () => {
  assert.ok(app, "ORVIX_APP names the built program, beside its HUD folder");
  assert.ok(statSync(join(hudDir, "index.html")).isFile(), `${hudDir} holds the HUD page`);
  work = mkdtempSync(join(tmpdir(), "orvix-hud-message-"));
  server = http.createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)).replace(/^\/+/, "");
    try {
      const body = readFileSync(join(hudDir, path === "" ? "index.html" : path));
      response.writeHead(200, { "Content-Type": TYPES[extname(path)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  ({ context } = await launchBrowser(work));
});

after(async () => {
  await context?.close();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

for (const [name, message] of MESSAGES) {
  test(`the HUD shows "${name}" whole`, async () => {
    const page = await context.newPage();
    await page.setViewportSize({ width: 186, height: 60 });
    // As the panel's bridge script would: the page is the native HUD, shown as show 1.
    await page.addInitScript((text) => {
      // The root element may not be there yet: then it is marked as soon as the parser adds it.
      const mark = () => {
        const root = document.documentElement;
        if (!root) return false;
        Object.assign(root.dataset, { window: "hud", runtime: "native-hud", hudVisible: "1", hudShow: "1" });
        return true;
      };
      if (!mark()) {
        const observer = new MutationObserver(() => mark() && observer.disconnect());
        observer.observe(document, { childList: true });
      }
      window.__fits = [];
      window.__painted = [];
      const snapshot = { state: "idle", lastError: text, hud: { size: "medium", lastErrorCode: null } };
      window.__ORVIX_NATIVE_HUD__ = {
        request: async (method) => (method === "get_config" ? { hudSize: "medium" } : snapshot),
        subscribe: () => () => {},
        painted: (show) => window.__painted.push(show),
        fit: (width) => window.__fits.push(width),
      };
    }, message);
    await page.goto(`${origin}/index.html`);
    await page.waitForSelector("[data-hud-sublabel]");
    // The panel takes the width the page asks for, its height in the HUD's proportion.
    let size = { width: 186, height: 60 };
    await waitFor(async () => {
      const { fits, painted } = await page.evaluate(() => ({ fits: window.__fits, painted: window.__painted }));
      const wanted = fits.at(-1);
      if (typeof wanted === "number" && wanted !== size.width) {
        size = { width: wanted, height: Math.round((wanted * 60) / 186) };
        await page.setViewportSize(size);
      }
      return painted.length > 0;
    }, "the page's word that it drew the show");
    const shown = await page.$eval("[data-hud-sublabel]", (element) => ({
      text: element.textContent,
      scrollHeight: element.scrollHeight,
      clientHeight: element.clientHeight,
      fontSize: parseFloat(getComputedStyle(element).fontSize),
    }));
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, `hud-error-${name}.png`) });
    }
    assert.equal(shown.text, message);
    assert.ok(shown.scrollHeight <= shown.clientHeight + 1, `cut: ${JSON.stringify(shown)} at ${JSON.stringify(size)}`);
    assert.ok(shown.fontSize >= 10, `too small: ${JSON.stringify(shown)}`);
    assert.deepEqual(await page.evaluate(() => window.__painted), [1]);
    await page.close();
  });
}
