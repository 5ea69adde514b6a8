// What both browser test files need: Debian's Chromium with the flags this closed network wants,
// the address line a program prints, polling, and plain requests with exact headers.
import http from "node:http";
import net from "node:net";
import { join } from "node:path";

import { chromium } from "playwright-core";

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A fresh profile in `work` and its first page; `options` go to the context (viewport, scale,
// colour scheme).
export async function launchBrowser(work, options = {}) {
  const context = await chromium.launchPersistentContext(join(work, "profile"), {
    ...options,
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page };
}

// The first line of `stream` that starts with "http://"; `onText` sees everything read, for failure reports.
export function printedAddress(stream, timeoutMs, onText = () => {}, output = () => "") {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`the app printed no address:\n${output()}`)), timeoutMs);
    stream.setEncoding("utf8");
    stream.on("data", function onData(chunk) {
      text += chunk;
      onText(chunk);
      const line = text.split("\n").find((l) => l.startsWith("http://"));
      if (line !== undefined) {
        clearTimeout(timer);
        stream.off("data", onData);
        resolve(line.trim());
      }
    });
    stream.on("end", () => reject(new Error(`the app ended before printing its address:\n${output()}`)));
  });
}

export async function waitFor(condition, what, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A plain request from Node to `origin` with exactly the headers given; resolves to the status code.
export function rawRequest(origin, method, path, headers, body) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const request = http.request({ host: hostname, port, path, method, headers }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode));
    });
    request.on("error", reject);
    if (body !== undefined) request.write(body);
    request.end();
  });
}

// A plain request that also resolves to the answer's headers and body (as bytes, undecoded).
export function fullRequest(origin, method, path, headers, body) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const request = http.request({ host: hostname, port, path, method, headers }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () =>
        resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }),
      );
    });
    request.on("error", reject);
    if (body !== undefined) request.write(body);
    request.end();
  });
}

// A bare TCP connection to `origin`; `closed` tells whether the other side has closed it.
export function openSocket(origin) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: hostname, port: Number(port) }, () => resolve(socket));
    socket.closedByPeer = false;
    socket.received = Buffer.alloc(0);
    socket.on("data", (chunk) => (socket.received = Buffer.concat([socket.received, chunk])));
    socket.on("end", () => (socket.closedByPeer = true));
    socket.on("close", () => (socket.closedByPeer = true));
    socket.on("error", () => (socket.closedByPeer = true));
    socket.once("error", reject);
  });
}
