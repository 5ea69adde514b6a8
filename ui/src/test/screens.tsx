// Rendering a routed screen inside the app's frame against a FakeCore, and the few ways tests
// read and drive its rows, buttons and fields.
import { act } from "react";
import { MemoryRouter } from "react-router-dom";

import { AppRoutes } from "../app/AppRoutes";
import { loadAllScreens } from "../app/screens";
import type { FakeCoreOptions } from "../core/fake_core";
import { installFakeCore, type FakeEnvironment } from "./fake_env";
import { flush, render } from "./render";

export async function renderScreen(path: string, options: FakeCoreOptions = {}, prepare?: (env: FakeEnvironment) => void) {
  const env = installFakeCore(options);
  prepare?.(env);
  // The screens come as chunks of their own: have them here, as a page that already showed them.
  await loadAllScreens();
  await render(
    <MemoryRouter initialEntries={[path]}>
      <AppRoutes />
    </MemoryRouter>,
  );
  await flush(6);
  return env;
}

export function screen(): HTMLElement {
  const found = document.querySelector<HTMLElement>("[data-screen]");
  if (!found) throw new Error("no screen");
  return found;
}

export function row(title: string, within: ParentNode = document): HTMLElement {
  const rows = Array.from(within.querySelectorAll<HTMLElement>("[data-settings-row]"));
  const found = rows.find((r) => r.querySelector("span")?.textContent === title);
  if (!found) throw new Error(`no row ${title}`);
  return found;
}

export const description = (title: string) => row(title).querySelector("[id$='-description']")?.textContent ?? null;

export function buttons(label: string, within: ParentNode = document): HTMLButtonElement[] {
  return Array.from(within.querySelectorAll<HTMLButtonElement>("button")).filter(
    (b) => b.textContent?.trim() === label || b.getAttribute("aria-label") === label,
  );
}

export function button(label: string, within: ParentNode = document): HTMLButtonElement {
  const found = buttons(label, within)[0];
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

/** Types into a controlled field as a user would (React reads the native value setter). */
export async function typeInto(field: HTMLInputElement | HTMLTextAreaElement, value: string): Promise<void> {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export async function pressKey(target: Element, key: string): Promise<void> {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
}

export const field = (label: string, index = 0) =>
  Array.from(document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>(`[aria-label="${label}"]`))[index];

export const texts = (selector: string) => Array.from(document.querySelectorAll(selector)).map((e) => e.textContent);

/** Whether the page asks before it unloads: something on it holds work not saved. */
export function asksBeforeUnload(): boolean {
  const event = new Event("beforeunload", { cancelable: true });
  window.dispatchEvent(event);
  return event.defaultPrevented;
}
