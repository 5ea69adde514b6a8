// Choosing in a Radix select from a test: open it from the keyboard and press Enter on the option.
import { act } from "react";

function key(target: Element, name: string) {
  target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
}

// jsdom lacks the layout calls the select's list makes while it opens.
function ensureLayoutCalls() {
  const proto = Element.prototype as Element & {
    scrollIntoView?: () => void;
    hasPointerCapture?: () => boolean;
    releasePointerCapture?: () => void;
  };
  proto.scrollIntoView ??= () => undefined;
  proto.hasPointerCapture ??= () => false;
  proto.releasePointerCapture ??= () => undefined;
}

/** The labels of a select's options, read by opening it (it is closed again). */
export async function selectOptionLabels(trigger: Element): Promise<string[]> {
  ensureLayoutCalls();
  await act(async () => key(trigger, "ArrowDown"));
  const labels = Array.from(document.querySelectorAll('[role="option"]')).map((o) => o.textContent ?? "");
  const listbox = document.querySelector('[role="listbox"]');
  if (listbox) await act(async () => key(listbox, "Escape"));
  return labels;
}

/** Opens the select whose trigger is given and chooses the option with this label. */
export async function chooseOption(trigger: Element, label: string): Promise<void> {
  ensureLayoutCalls();
  await act(async () => key(trigger, "ArrowDown"));
  const option = Array.from(document.querySelectorAll('[role="option"]')).find((o) => o.textContent === label);
  if (!option) {
    const labels = Array.from(document.querySelectorAll('[role="option"]')).map((o) => o.textContent);
    throw new Error(`no option ${JSON.stringify(label)} among ${JSON.stringify(labels)}`);
  }
  await act(async () => {
    (option as HTMLElement).focus();
    key(option, "Enter");
  });
}
