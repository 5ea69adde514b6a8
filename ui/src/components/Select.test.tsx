import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";

import { flush } from "../test/render";

const OPTIONS = [
  { id: "a", label: "Alpha" },
  { id: "b", label: "Beta" },
];

// jsdom lays nothing out; the open menu scrolls its chosen option into view.
Element.prototype.scrollIntoView ??= () => undefined;

afterEach(() => {
  document.body.innerHTML = "";
});

it("draws its trigger before the menu's code is there, and opens the menu for a click made meanwhile", async () => {
  // A fresh module: the menu's code has not been loaded in it yet (the test setup loads it for
  // every other test).
  vi.resetModules();
  const { Select, loadSelectMenu } = await import("./Select");
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  act(() => root.render(<Select value="b" options={OPTIONS} aria-label="Letter" />));
  const trigger = container.querySelector<HTMLButtonElement>('button[role="combobox"]')!;
  expect(trigger.textContent).toBe("Beta");
  expect(trigger.getAttribute("aria-label")).toBe("Letter");
  expect(document.querySelector('[role="listbox"]')).toBeNull();

  act(() => trigger.click());
  await act(async () => {
    await loadSelectMenu();
  });
  await flush();
  const listbox = document.querySelector('[role="listbox"]');
  expect(listbox).not.toBeNull();
  expect(Array.from(listbox!.querySelectorAll('[role="option"]')).map((o) => o.textContent)).toEqual(["Alpha", "Beta"]);
  act(() => root.unmount());
});

it("shows its placeholder, muted, when no option is chosen", async () => {
  vi.resetModules();
  const { Select } = await import("./Select");
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  act(() => root.render(<Select value={null} options={OPTIONS} placeholder="Choose" />));
  const trigger = container.querySelector('button[role="combobox"]')!;
  expect(trigger.textContent).toBe("Choose");
  expect(trigger.hasAttribute("data-placeholder")).toBe(true);
  act(() => root.unmount());
});
