// Starting the application (or its test host) with a home folder of its own, talking to the test
// host over its standard input, and reading what the app stored.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import { chmodSync, copyFileSync, createReadStream, existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import http from "node:http";
import { basename, dirname, join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import { fullRequest, printedAddress } from "./support.mjs";

export function run(command, args) {
  const result = spawnSync(command, args, { encoding: "utf8", timeout: 300000 });
  if (result.status !== 0) throw new Error(`${command} ${args.join(" ")} failed (${result.status}): ${result.stderr || result.error}`);
  return result;
}

export function settingsPath(home) {
  return join(home, "Library", "Application Support", "Orvix", "settings.json");
}

export function readSettings(home) {
  const path = settingsPath(home);
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : null;
}

/** The environment of an app with its own home: nothing of ours leaks in but what `extra` sets. */
export function appEnv(home, extra = {}) {
  const env = { ...process.env, HOME: home };
  for (const name of Object.keys(env)) {
    if (name === "DISPLAY" || name === "WAYLAND_DISPLAY" || name.startsWith("ORVIX_")) delete env[name];
  }
  return { ...env, ...extra };
}

/**
 * Starts a program with a fresh home; resolves with its address and, for the test host, a way to
 * send it commands and wait for their answers.
 */
export async function launchApp({ work, apps, name, program, extraEnv = {}, home = join(work, `${name}-home`) }) {
  mkdirSync(home, { recursive: true });
  const child = spawn(program, [], { env: appEnv(home, extraEnv), stdio: ["pipe", "pipe", "pipe"] });
  const app = { name, child, home, output: "", answers: [], waiting: [] };
  apps.push(app);
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => (app.output += chunk));
  app.url = await printedAddress(child.stdout, 30000, (chunk) => (app.output += chunk), () => app.output);
  app.origin = new URL(app.url).origin;
  // Later lines: the test host's answers.
  let pending = "";
  child.stdout.on("data", (chunk) => {
    app.output += chunk;
    pending += chunk;
    let newline;
    while ((newline = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, newline);
      pending = pending.slice(newline + 1);
      if (!line.startsWith("e2e: ")) continue;
      const waiter = app.waiting.shift();
      if (waiter) waiter(line.slice(5));
      else app.answers.push(line.slice(5));
    }
  });
  app.command = (line) =>
    new Promise((resolveAnswer, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to "${line}"`)), 10000);
      app.waiting.push((answer) => {
        clearTimeout(timer);
        resolveAnswer(answer);
      });
      child.stdin.write(`${line}\n`);
    });
  return app;
}

export async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolveEnd) => child.once("exit", resolveEnd));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
  await ended;
  clearTimeout(timer);
}

export const coreRequest = (page, method, params = {}) =>
  page.evaluate(({ method, params }) => window.__ORVIX_SHELL__.invoke("core_request", { method, params }), { method, params });

/** A core request sent as the app's page sends it, but from no page: nothing of the UI watches. */
export async function coreRequestWithoutPage(app, method, params = {}) {
  const { origin, host, port, searchParams } = new URL(app.url);
  const { body } = await fullRequest(origin, "POST", "/__orvix/invoke", {
    Host: host,
    Origin: origin,
    Referer: `${origin}/w/main/`,
    Cookie: `orvix_secret_${port}=${searchParams.get("orvix_secret")}`,
    "Content-Type": "application/json",
  }, JSON.stringify({ window: "main", command: "core_request", args: { method, params } }));
  const answer = JSON.parse(body.toString());
  if (!answer.ok) throw new Error(answer.error);
  return answer.value;
}

/** Stops every app started, then prints the end of each one's output and log for the test report. */
export async function stopApps(apps, { outputLines = 20, logLines = 40 } = {}) {
  for (const app of apps) {
    await stopProcess(app.child);
    const logPath = join(app.home, "Library", "Logs", "Orvix", "orvix.log");
    const log = existsSync(logPath) ? readFileSync(logPath, "utf8") : "";
    for (const line of app.output.trim().split("\n").slice(-outputLines)) console.log(`${app.name}: ${line}`);
    for (const line of log.trim().split("\n").slice(-logLines)) console.log(`${app.name} log: ${line}`);
  }
}

/** A model hub on 127.0.0.1 serving these files by name, 4 MiB every `chunkDelayMs`, slowly enough
 * for an install's progress to be seen. */
export function startModelHub(files, chunkDelayMs) {
  const requests = [];
  const server = http.createServer(async (request, response) => {
    requests.push(request.url);
    const file = files.find((path) => request.method === "GET" && request.url.endsWith(`/${basename(path)}`));
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(statSync(file).size) });
    const stream = createReadStream(file, { highWaterMark: 4 << 20 });
    request.on("close", () => stream.destroy());
    try {
      for await (const chunk of stream) {
        if (!response.write(chunk)) await once(response, "drain");
        await delay(chunkDelayMs);
      }
      response.end();
    } catch {
      response.destroy();
    }
  });
  return new Promise((resolveServer) =>
    server.listen(0, "127.0.0.1", () => resolveServer({ server, requests, origin: `http://127.0.0.1:${server.address().port}` })),
  );
}

/**
 * A model server on 127.0.0.1 whose downloads go wrong: `files` maps a file name to what it sends
 * for that name, { length: the Content-Length it declares, send: how many bytes arrive before it
 * closes the connection }. Every other name gets 404.
 */
export function startFaultyHub(files) {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    const name = Object.keys(files).find((file) => request.method === "GET" && request.url.endsWith(`/${file}`));
    if (!name) {
      response.writeHead(404).end();
      return;
    }
    const { length, send } = files[name];
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(length) });
    response.write(Buffer.alloc(send, 0x2a), () => (send < length ? response.destroy() : response.end()));
  });
  return new Promise((resolveServer) =>
    server.listen(0, "127.0.0.1", () => resolveServer({ server, requests, origin: `http://127.0.0.1:${server.address().port}` })),
  );
}

/**
 * A model hub on 127.0.0.1 whose downloads are slow: for any name it announces `length` bytes and
 * sends 64 KiB of them every `pieceDelayMs`, until `drop()`: then every download breaks off and the
 * hub is gone, so later attempts find no server. `sent` counts the bytes sent so far.
 */
export function startSlowHub(length, pieceDelayMs = 200) {
  const requests = [];
  const responses = new Set();
  const hub = { requests, sent: 0 };
  const server = http.createServer(async (request, response) => {
    requests.push(request.url);
    responses.add(response);
    response.on("close", () => responses.delete(response));
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(length) });
    const piece = Buffer.alloc(64 << 10, 0x2a);
    while (!response.destroyed && hub.sent < length) {
      response.write(piece);
      hub.sent += piece.length;
      await delay(pieceDelayMs);
    }
  });
  hub.drop = () =>
    new Promise((resolveDropped) => {
      server.close(() => resolveDropped());
      for (const response of responses) response.destroy();
      server.closeAllConnections?.();
    });
  return new Promise((resolveServer) =>
    server.listen(0, "127.0.0.1", () => resolveServer(Object.assign(hub, { server, origin: `http://127.0.0.1:${server.address().port}` }))),
  );
}

/** A port on 127.0.0.1 that nothing listens on (it was free a moment ago). */
export async function closedPort() {
  const server = http.createServer();
  await new Promise((resolveServer) => server.listen(0, "127.0.0.1", resolveServer));
  const { port } = server.address();
  await new Promise((resolveServer) => server.close(resolveServer));
  return port;
}

/**
 * A copy of the built app bundle in `work` with the test host placed beside its program, so that
 * the host finds what the bundle ships (whisper-cli, the resources) exactly as `orvix` does and
 * nothing of the build tree. Returns the host's path in the copy.
 */
export function hostInBundleCopy(work, appPath, hostPath) {
  const bundle = dirname(dirname(dirname(appPath)));
  const copy = join(work, "Orvix.app");
  if (!existsSync(copy)) run("cp", ["-a", bundle, copy]);
  const host = join(copy, "Contents", "MacOS", basename(hostPath));
  copyFileSync(hostPath, host);
  chmodSync(host, 0o755);
  return host;
}

/** The whisper-cli the build placed beside `orvix`. */
export const bundledWhisperCli = (appPath) => join(dirname(appPath), "whisper-cli");
