import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import type { HistoryItem } from "../core/types";
import type { FakeEnvironment } from "../test/fake_env";
import { click, flush, unmountAll } from "../test/render";
import { chooseOption } from "../test/select";
import { button, description, field, renderScreen, row, texts, typeInto } from "../test/screens";

let env: FakeEnvironment | null = null;
afterEach(async () => {
  await unmountAll();
  env?.cleanup();
  env = null;
});

function item(n: number, change: Partial<HistoryItem> = {}): HistoryItem {
  return {
    id: `id-${n}`,
    createdAt: `2026-12-0${(n % 9) + 1}T10:00:00.000Z`,
    engineKind: "whisperLocal",
    insertedText: `entry number ${n}`,
    target: { name: "Notes", bundleId: "com.example.notes" },
    insertOk: true,
    error: null,
    ...change,
  };
}

const cards = () => Array.from(document.querySelectorAll<HTMLElement>("[data-history-id]"));
const count = () => document.querySelector("[data-history-count]")?.textContent;

describe("HistoryPage", () => {
  it("shows the entries with their labels, and searches text, engine and app", async () => {
    env = await renderScreen("/history", {
      history: [
        item(1, { engineKind: "qwenLocal", insertedText: "hello there" }),
        item(2, { target: null, insertOk: false, error: "Secure input is on" }),
        item(3, { target: { name: "", bundleId: "org.example.editor" }, createdAt: "not a time" }),
      ],
    });
    expect(count()).toBe("3 item(s)");
    expect(texts("[data-history-target]")).toEqual(["Notes", "Unknown app", "org.example.editor"]);
    const [first, second, third] = cards();
    expect(first.textContent).toContain(" · Qwen3 ASR");
    expect(first.textContent).toContain("Inserted");
    expect(second.textContent).toContain("Failed");
    expect(second.textContent).toContain("Secure input is on");
    expect(third.textContent).toContain("not a time · Whisper");

    await typeInto(field("Search history") as HTMLInputElement, "  QWEN ");
    await flush();
    expect(cards().map((c) => c.dataset.historyId)).toEqual(["id-1"]);
    await typeInto(field("Search history") as HTMLInputElement, "editor");
    await flush();
    expect(cards().map((c) => c.dataset.historyId)).toEqual(["id-3"]);
    await typeInto(field("Search history") as HTMLInputElement, "nothing like this");
    await flush();
    expect(count()).toBe("0 item(s)");
    // Entries are stored: the search found none of them.
    expect(document.body.textContent).toContain("No matching transcriptions");
    expect(document.body.textContent).toContain("Nothing matches “nothing like this”.");
    expect(document.body.textContent).not.toContain("No transcriptions yet");
    // A search that hides everything leaves Clear… usable.
    expect(button("Clear…").disabled).toBe(false);
  });

  it("shows the empty state with Clear… disabled when the store is empty", async () => {
    env = await renderScreen("/history");
    expect(document.body.textContent).toContain("No transcriptions yet");
    expect(document.body.textContent).toContain("Use a hotkey or the tray menu to dictate. Entries will appear here.");
    expect(button("Clear…").disabled).toBe(true);
    expect(description("Auto-delete")).toBe("Optionally remove old entries automatically.");
  });

  it("reads a retention of 0 days as off, and sends the chosen days", async () => {
    env = await renderScreen("/history", { config: { historyRetentionDays: 0 }, history: [item(1)] });
    const select = row("Auto-delete").querySelector('button[role="combobox"]')!;
    expect(select.textContent).toBe("Off (keep forever)");
    await chooseOption(select, "30 days");
    await flush();
    expect(env.core.callsOf("set_history_retention_days").at(-1)?.params).toEqual({ days: 30 });
    await chooseOption(row("Auto-delete").querySelector('button[role="combobox"]')!, "Off (keep forever)");
    await flush();
    expect(env.core.callsOf("set_history_retention_days").at(-1)?.params).toEqual({ days: null });
  });

  it("switching history off disables auto-delete and keeps the entries shown", async () => {
    env = await renderScreen("/history", { history: [item(1), item(2)] });
    await click(row("Save transcription history").querySelector('[role="switch"]'));
    await flush();
    expect(env.core.callsOf("set_history_enabled").at(-1)?.params).toEqual({ enabled: false });
    expect(row("Auto-delete").querySelector("button")?.disabled).toBe(true);
    expect(cards()).toHaveLength(2);
  });

  it("expands, copies and deletes an entry; expanded stays expanded over a reload", async () => {
    env = await renderScreen("/history", { history: [item(1), item(2)] });
    await click(button("Expand", cards()[1]));
    expect(button("Collapse", cards()[1])).toBeTruthy();
    await click(button("Copy", cards()[1]));
    expect(env.core.callsOf("copy_text").at(-1)?.params).toEqual({ text: "entry number 2" });
    await click(button("Delete", cards()[0]));
    await flush();
    expect(env.core.callsOf("delete_transcription_history_item").at(-1)?.params).toEqual({ id: "id-1" });
    expect(cards().map((c) => c.dataset.historyId)).toEqual(["id-2"]);
    expect(button("Collapse", cards()[0])).toBeTruthy();
  });

  it("clears everything only after the confirmation", async () => {
    env = await renderScreen("/history", { history: [item(1)] });
    await click(button("Clear…"));
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain(
      "Clear all transcription history? This cannot be undone.",
    );
    await click(button("Cancel"));
    expect(env.core.callsOf("clear_transcription_history")).toHaveLength(0);
    await click(button("Clear…"));
    await click(button("Clear"));
    await flush();
    expect(env.core.callsOf("clear_transcription_history")).toHaveLength(1);
    expect(count()).toBe("0 item(s)");
  });

  it("shows the loading panel while the entries are fetched", async () => {
    env = await renderScreen("/history", {}, (e) => e.core.hang("get_transcription_history"));
    expect(description("Loading…")).toBe("Fetching entries from the core.");
    expect(document.querySelector("[data-status-panel] h2")?.textContent).toBe("History");
  });

  it("keeps only a window of ten thousand entries in the document", async () => {
    const history = Array.from({ length: 10000 }, (_, i) => item(i));
    env = await renderScreen("/history", { history });
    expect(count()).toBe("10000 item(s)");
    const shown = cards().length;
    expect(shown).toBeGreaterThan(0);
    expect(shown).toBeLessThan(60);
    await act(async () => undefined);
  });
});
