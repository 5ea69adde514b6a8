import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { click, render, unmountAll } from "../test/render";
import { BindingKeycaps } from "./BindingKeycaps";
import { ConfirmDialog } from "./ConfirmDialog";
import { Dialog } from "./Dialog";
import { Keycaps } from "./Keycaps";
import { ProgressBar } from "./ProgressBar";
import { SettingsGroup } from "./SettingsGroup";
import { SettingsRow } from "./SettingsRow";
import { StatusBadge } from "./StatusBadge";
import { SwitchRow } from "./SwitchRow";

afterEach(unmountAll);

describe("shared building blocks", () => {
  it("SettingsGroup: title, rows and footer", async () => {
    const { container } = await render(
      <SettingsGroup title="Audio" footer="Refresh after toggling permissions in System Settings.">
        <SettingsRow title="Microphone" description="Use the macOS default microphone." />
      </SettingsGroup>,
    );
    expect(container.querySelector("h2")?.textContent).toBe("Audio");
    expect(container.textContent).toContain("Refresh after toggling permissions in System Settings.");
    expect(container.querySelector("[data-settings-group]")?.getAttribute("data-settings-group")).toBe("list");
  });

  it("SettingsRow: a disabled row is drawn at 55 % opacity", async () => {
    const { container } = await render(<SettingsRow title="Auto-delete" disabled />);
    const row = container.querySelector("[data-settings-row]")!;
    expect(row.className).toContain("opacity-55");
    expect(row.getAttribute("aria-disabled")).toBe("true");
  });

  it("SwitchRow: the switch is labelled by the title and reports changes", async () => {
    const onChange = vi.fn();
    const { container } = await render(
      <SwitchRow title="Enable dictionary" description="Apply term replacements before insertion." checked={false} onCheckedChange={onChange} />,
    );
    const control = container.querySelector('[role="switch"]')!;
    const labelId = control.getAttribute("aria-labelledby")!;
    expect(document.getElementById(labelId)?.textContent).toBe("Enable dictionary");
    expect(control.getAttribute("aria-checked")).toBe("false");
    await click(control);
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it("SwitchRow: a disabled switch does not change", async () => {
    const onChange = vi.fn();
    const { container } = await render(<SwitchRow title="Filler words" checked onCheckedChange={onChange} disabled />);
    await click(container.querySelector('[role="switch"]'));
    expect(onChange).not.toHaveBeenCalled();
  });

  it("BindingKeycaps: keycaps with the whole label for screen readers, or the empty label", async () => {
    const { container } = await render(
      <BindingKeycaps binding={{ key: "Space", modifiers: { ctrl: true, shift: false, alt: false, meta: false, fn_key: true } }} />,
    );
    expect(Array.from(container.querySelectorAll("kbd")).map((k) => k.textContent)).toEqual(["Ctrl", "Fn", "Space"]);
    expect(container.querySelector(".sr-only")?.textContent).toBe("Ctrl + Fn + Space");
    const empty = await render(<BindingKeycaps binding={null} emptyLabel="Disabled" />);
    expect(empty.container.textContent).toBe("Disabled");
    expect(empty.container.querySelector("kbd")).toBeNull();
    const regular = await render(<Keycaps labels={["Fn"]} size="regular" />);
    expect(regular.container.querySelector("kbd")?.className).toContain("h-8");
  });

  it("StatusBadge and ProgressBar", async () => {
    const { container } = await render(
      <>
        <StatusBadge variant="warning">Action Needed</StatusBadge>
        <ProgressBar value={140} aria-label="Install" />
      </>,
    );
    expect(container.querySelector('[data-variant="warning"]')?.textContent).toBe("Action Needed");
    const bar = container.querySelector('[role="progressbar"]')!;
    expect(bar.getAttribute("aria-valuenow")).toBe("100");
    expect((bar as HTMLElement).style.height).toBe("8px");
    await act(async () => undefined);
  });

  it("ConfirmDialog: Cancel and the confirm button", async () => {
    const onConfirm = vi.fn();
    const onOpenChange = vi.fn();
    await render(
      <ConfirmDialog
        open
        onOpenChange={onOpenChange}
        title="Clear all transcription history?"
        description="This cannot be undone."
        confirmLabel="Clear"
        onConfirm={onConfirm}
      />,
    );
    const dialog = document.querySelector('[role="alertdialog"]')!;
    expect(dialog.textContent).toContain("Clear all transcription history?");
    const buttons = Array.from(dialog.querySelectorAll("button"));
    expect(buttons.map((b) => b.textContent)).toEqual(["Cancel", "Clear"]);
    await click(buttons[1]);
    expect(onConfirm).toHaveBeenCalledOnce();
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("Dialog: a blocking dialog ignores Escape and has no close button", async () => {
    const onOpenChange = vi.fn();
    await render(
      <Dialog open onOpenChange={onOpenChange} title="Setup Wizard" hideHeader dismissible={false}>
        <p>Step 1 of 5</p>
      </Dialog>,
    );
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector('[aria-label="Close"]')).toBeNull();
    await act(async () => {
      dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    expect(onOpenChange.mock.calls).toEqual([]);
    expect(dialog.getAttribute("aria-labelledby")).toBeTruthy();
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)?.textContent).toBe("Setup Wizard");
  });
});
