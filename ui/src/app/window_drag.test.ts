import { afterEach, describe, expect, it, vi } from "vitest";

import { isInteractiveTarget, startWindowDrag } from "./window_drag";

function element(html: string): Element {
  const host = document.createElement("div");
  host.innerHTML = html;
  document.body.appendChild(host);
  return host.querySelector("[data-target]")!;
}

afterEach(() => {
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-runtime");
  document.documentElement.removeAttribute("data-host");
  delete window.__ORVIX_SHELL__;
});

describe("window dragging", () => {
  it.each([
    ['<header data-drag-region><h1 data-target>Title</h1></header>', false],
    ['<header data-drag-region><button><span data-target>x</span></button></header>', true],
    ['<a href="#"><b data-target>link</b></a>', true],
    ['<input data-target>', true],
    ['<textarea data-target></textarea>', true],
    ['<select data-target></select>', true],
    ['<div contenteditable="true"><p data-target>t</p></div>', true],
    ['<div contenteditable="false"><p data-target>t</p></div>', false],
    ['<div role="button"><p data-target>t</p></div>', true],
    ['<div role="link"><p data-target>t</p></div>', true],
    ['<div data-no-window-drag><p data-target>t</p></div>', true],
  ])("%s is interactive: %s", (html, interactive) => {
    expect(isInteractiveTarget(element(html))).toBe(interactive);
  });

  it("starts a native drag for the primary button in the shell's own window only", () => {
    const startDragging = vi.fn(async () => null);
    window.__ORVIX_SHELL__ = { invoke: async () => null, listen: async () => () => undefined, currentWindow: { startDragging } };
    const target = element('<header data-drag-region><h1 data-target>Title</h1></header>');
    const press = (button = 0) => {
      const event = new MouseEvent("mousedown", { button, cancelable: true });
      Object.defineProperty(event, "target", { value: target });
      startWindowDrag(event);
      return event;
    };
    document.documentElement.setAttribute("data-runtime", "web");
    expect(press().defaultPrevented).toBe(false);
    document.documentElement.setAttribute("data-runtime", "desktop");
    document.documentElement.setAttribute("data-host", "browser");
    expect(press().defaultPrevented).toBe(false);
    document.documentElement.removeAttribute("data-host");
    expect(press(2).defaultPrevented).toBe(false);
    expect(startDragging).not.toHaveBeenCalled();
    expect(press().defaultPrevented).toBe(true);
    expect(startDragging).toHaveBeenCalledOnce();
  });
});
