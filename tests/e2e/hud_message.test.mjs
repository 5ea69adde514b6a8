// The HUD page of the native panel in a real browser: the built HUD folder, served from
// 127.0.0.1 into a page as large as the panel, with a stand-in for the panel's page bridge whose
// snapshot holds an error. Each of the longest error sentences is shown whole in the frames the
// page stamps for the pill it says it draws: that pill at the width it needs, at the panel's
// bottom centre, the message neither cut nor clamped. Screenshots go to ORVIX_E2E_SCREENSHOTS.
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
  ["held-keys", "Keys were held down too long, so the dictation could not be typed. It is on the clipboard."],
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
    await page.setViewportSize({ width: 394, height: 128 });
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
      window.__painted = [];
      const snapshot = { state: "idle", lastError: text, hud: { size: "medium", lastErrorCode: null } };
      window.__ORVIX_NATIVE_HUD__ = {
        request: async (method) => (method === "get_config" ? { hudSize: "medium" } : snapshot),
        subscribe: () => () => {},
        painted: (show, pill) => window.__painted.push([show, pill]),
      };
    }, message);
    await page.goto(`${origin}/index.html`);
    await page.waitForSelector("[data-hud-sublabel]");
    // Its word on the pill it draws, once its font is in (a pill it draws again at another width
    // comes with a word of its own), and its frames stamped with that word's number.
    const settled = () => {
      const last = window.__painted.at(-1);
      const stamp = document.querySelector("[data-hud-frame-stamp]")?.dataset.hudFrameStamp;
      return document.fonts.status === "loaded" && last !== undefined && String(last[1].frame) === stamp;
    };
    await waitFor(async () => page.evaluate(settled), "the page's word on the pill it draws");
    const painted = await page.evaluate(() => window.__painted);
    const frames = painted.map(([, pill]) => pill.frame);
    assert.deepEqual(frames, [...new Set(frames)].sort((a, b) => a - b), JSON.stringify(painted));
    assert.ok(painted.every(([show]) => show === 1), JSON.stringify(painted));
    const [, pill] = painted.at(-1);
    assert.equal(pill.size, "medium");
    // Its height in the HUD's proportion, its bottom edge on the panel's, centred.
    const size = { width: pill.width, height: Math.round((pill.width * 60) / 186) };
    const box = await page.$eval("[data-hud-frame]", (element) => element.getBoundingClientRect().toJSON());
    assert.deepEqual(
      { x: box.x, y: box.y, width: box.width, height: box.height },
      { x: Math.floor((394 - size.width) / 2), y: 128 - size.height, ...size },
    );
    const shown = await page.$eval("[data-hud-sublabel]", (element) => ({
      text: element.textContent,
      scrollHeight: element.scrollHeight,
      clientHeight: element.clientHeight,
      fontSize: parseFloat(getComputedStyle(element).fontSize),
    }));
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, `hud-error-${name}.png`), clip: box });
    }
    assert.equal(shown.text, message);
    assert.ok(shown.scrollHeight <= shown.clientHeight + 1, `cut: ${JSON.stringify(shown)} at ${JSON.stringify(size)}`);
    assert.ok(shown.fontSize >= 10, `too small: ${JSON.stringify(shown)}`);
    await page.close();
  });
}
