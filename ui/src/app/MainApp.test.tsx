import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, describe, expect, it } from "vitest";

import { MainApp } from "./MainApp";
import { loadAllScreens } from "./screens";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// The screens' chunks, as a page that already showed them has them.
beforeAll(() => loadAllScreens());

let root: Root | null = null;
let container: HTMLElement | null = null;

async function renderAt(hash: string) {
  window.location.hash = hash;
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root!.render(<MainApp />));
  return container;
}

afterEach(async () => {
  await act(async () => root?.unmount());
  container?.remove();
  root = null;
  container = null;
});

describe("hash routes", () => {
  it.each([
    ["#/", "settings", "#/settings"],
    ["", "settings", "#/settings"],
    ["#/settings", "settings", "#/settings"],
    ["#/hotkeys", "settings", "#/settings?section=hotkeys"],
    ["#/history", "history", "#/history"],
    ["#/dictionary", "dictionary", "#/dictionary"],
    ["#/diagnostics?section=permissions", "diagnostics", "#/diagnostics?section=permissions"],
    ["#/models", "models", "#/models"],
    ["#/whisper", "models", "#/models"],
    ["#/integrations", "settings", "#/settings"],
    ["#/assistant", "assistant", "#/assistant"],
  ])("%s shows %s at %s", async (hash, screen, finalHash) => {
    const page = await renderAt(hash);
    expect(page.querySelector("[data-screen]")?.getAttribute("data-screen")).toBe(screen);
    expect(window.location.hash).toBe(finalHash);
  });

  it("shows the pane header defaults of the route", async () => {
    const page = await renderAt("#/models");
    expect(page.querySelector("h1")?.textContent).toBe("Models");
    expect(page.querySelector("p")?.textContent).toBe("Download and manage local speech models");
  });
});
