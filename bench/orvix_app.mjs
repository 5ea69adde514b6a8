// What the page benchmarks share: the real `orvix`, started in a home of its own with no desktop
// (no display, none of the caller's ORVIX_ variables), with the address it prints and a way to end
// it; Debian's Chromium through playwright-core from tests/e2e, and the flags it runs with.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

export const { chromium } = createRequire(join(root, "tests", "e2e", "package.json"))("playwright-core");
export const chromiumFlags = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// ORVIX_APP names the program; by default the one in build/ (or ORVIX_BUILD_DIR).
export const appPath =
  process.env.ORVIX_APP ?? join(root, process.env.ORVIX_BUILD_DIR ?? "build", "Orvix.app", "Contents", "MacOS", "orvix");

export async function startApp(home) {
  const env = { ...process.env, HOME: home };
  for (const name of Object.keys(env)) {
    if (name === "DISPLAY" || name === "WAYLAND_DISPLAY" || name.startsWith("ORVIX_")) delete env[name];
  }
  const child = spawn(appPath, [], { env, stdio: ["ignore", "pipe", "inherit"] });
  const address = await new Promise((done, fail) => {
    let text = "";
    const timer = setTimeout(() => fail(new Error("the app printed no address")), 30000);
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const line = text.split("\n").find((l) => l.startsWith("http://"));
      if (line) {
        clearTimeout(timer);
        done(line.trim());
      }
    });
    child.on("exit", () => fail(new Error("the app ended before printing its address")));
  });
  return {
    address,
    pid: child.pid,
    stop: async () => {
      child.kill("SIGTERM");
      await new Promise((done) => child.once("exit", done));
    },
  };
}
