import { afterEach, describe, expect, it } from "vitest";

import { UNSAVED_WORK_HANDLER } from "../hooks/useUnsavedWork";
import type { FakeEnvironment } from "../test/fake_env";
import { dictionaryDraft, resetDictionaryDraftForTests } from "./dictionary_draft";
import { click, flush, unmountAll } from "../test/render";
import { asksBeforeUnload, button, buttons, description, field, pressKey, renderScreen, row, texts, typeInto } from "../test/screens";

let env: FakeEnvironment | null = null;
afterEach(async () => {
  await unmountAll();
  resetDictionaryDraftForTests();
  env?.cleanup();
  env = null;
});

const PRESET = [
  { from: "varsel", to: "Vercel" },
  { from: "subabase", to: "Supabase" },
];
const status = () => document.querySelector("[data-dictionary-status]")?.textContent;
const preview = () => document.querySelector("[data-dictionary-preview]")?.textContent;
const error = () => document.querySelector("[data-dictionary-error]")?.textContent ?? null;
const heard = (i: number) => field("Heard phrase", i) as HTMLInputElement;
const insert = (i: number) => field("Insert replacement", i) as HTMLInputElement;

describe("DictionaryPage", () => {
  it("shows every group in order and the sample with the preset applied", async () => {
    env = await renderScreen("/dictionary", { config: { dictionaryDeveloperEntries: PRESET } });
    expect(texts('[data-screen="dictionary"] h2')).toEqual([
      "Dictionary",
      "Preset",
      "Custom Replacements",
      "Try It",
      "Built-in Developer List",
    ]);
    expect(preview()).toBe("deploy to Vercel then query Supabase");
    expect(status()).toBe("Saved");
    expect(button("Save").disabled).toBe(true);
    expect(document.querySelector("[data-dictionary-count]")?.textContent).toBe("0 custom entries");
    expect(document.querySelector("[data-dictionary-builtin]")?.textContent).toContain("subabase");
  });

  it("edits rows from the keyboard, marks overrides, saves, and the core keeps them", async () => {
    env = await renderScreen("/dictionary", { config: { dictionaryDeveloperEntries: PRESET } });
    await click(button("Add replacement"));
    expect(document.activeElement).toBe(heard(0));
    expect(status()).toBe("Unsaved changes");
    expect(error()).toBe('Row 1: "Heard" is required.');
    expect(button("Save").disabled).toBe(true);
    await typeInto(heard(0), " Varsel ");
    await pressKey(heard(0), "Enter");
    expect(document.activeElement).toBe(insert(0));
    await typeInto(insert(0), "Vercel Inc");
    expect(document.body.textContent).toContain("Overrides preset");
    expect(document.querySelector("[data-dictionary-builtin]")?.textContent).toContain("Overridden");
    expect(preview()).toBe("deploy to Vercel Inc then query Supabase");
    await pressKey(insert(0), "Enter");
    expect(document.activeElement).toBe(heard(1));
    await typeInto(heard(1), "git hub");
    await typeInto(insert(1), "GitHub");
    expect(error()).toBeNull();
    await click(button("Save"));
    await flush();
    expect(env.core.callsOf("set_dictionary_user_entries").at(-1)?.params).toEqual({
      entries: [
        { from: "Varsel", to: "Vercel Inc" },
        { from: "git hub", to: "GitHub" },
      ],
    });
    expect(env.core.config.dictionaryUserEntries).toHaveLength(2);
    expect(status()).toBe("Saved");
    expect(heard(0).value).toBe("Varsel");
  });

  it("reports duplicates and stays unsaved when the core refuses", async () => {
    env = await renderScreen("/dictionary", { config: { dictionaryUserEntries: [{ from: "git hub", to: "GitHub" }] } });
    await click(button("Add replacement"));
    await typeInto(heard(1), "Git   HUB");
    await typeInto(insert(1), "Github");
    expect(error()).toBe('Row 2: duplicate "Heard" entry.');
    await typeInto(heard(1), "type script");
    env.core.fail("set_dictionary_user_entries", "Duplicate dictionary entry");
    await click(button("Save"));
    await flush();
    expect(error()).toBe("Failed to save dictionary entries.");
    expect(status()).toBe("Unsaved changes");
    await click(button("Revert"));
    expect(heard(1)).toBeUndefined();
    expect(status()).toBe("Saved");
  });

  it("clears the custom rows after asking, saved only with Save", async () => {
    env = await renderScreen("/dictionary", { config: { dictionaryUserEntries: [{ from: "a", to: "b" }] } });
    await click(button("Clear custom…"));
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain(
      "Clear all custom dictionary entries? This cannot be undone.",
    );
    await click(button("Clear"));
    expect(document.body.textContent).toContain("Add replacements for product names, libraries, internal jargon, or common misrecognitions.");
    expect(env.core.callsOf("set_dictionary_user_entries")).toHaveLength(0);
    expect(status()).toBe("Unsaved changes");
  });

  it("switching the dictionary off shows the sample unchanged and disables the rows", async () => {
    env = await renderScreen("/dictionary", {
      config: { dictionaryDeveloperEntries: PRESET, dictionaryUserEntries: [{ from: "a", to: "b" }], devToolsEnabled: false },
    });
    expect(texts('[data-screen="dictionary"] h2')).not.toContain("Built-in Developer List");
    await click(row("Enable dictionary").querySelector('[role="switch"]'));
    await flush();
    expect(env.core.callsOf("set_dictionary_enabled").at(-1)?.params).toEqual({ enabled: false });
    expect(preview()).toBe("deploy to varsel then query subabase");
    expect(heard(0).disabled).toBe(true);
    expect(button("Add replacement").disabled).toBe(true);
    expect(row("Preset").querySelector("button")?.disabled).toBe(true);
  });

  // What is typed and not saved keeps the page: the desktop window does not let it go while
  // hidden, and a browser tab asks before it reloads.
  it("holds the page while rows are unsaved, and lets it go once they are saved or reverted", async () => {
    const told: unknown[] = [];
    window.webkit = { messageHandlers: { [UNSAVED_WORK_HANDLER]: { postMessage: (body: unknown) => told.push(body) } } };
    try {
      env = await renderScreen("/dictionary");
      expect(asksBeforeUnload()).toBe(false);
      await click(button("Add replacement"));
      await typeInto(heard(0), "kubernetes cluster");
      await typeInto(insert(0), "K8s cluster");
      expect(status()).toBe("Unsaved changes");
      expect(asksBeforeUnload()).toBe(true);
      expect(told).toEqual([true]);
      await click(button("Save"));
      await flush();
      expect(status()).toBe("Saved");
      expect(asksBeforeUnload()).toBe(false);
      expect(told).toEqual([true, false]);
      await typeInto(insert(0), "K8s");
      expect(asksBeforeUnload()).toBe(true);
      await click(button("Revert"));
      expect(asksBeforeUnload()).toBe(false);
      expect(told).toEqual([true, false, true, false]);
    } finally {
      delete window.webkit;
    }
  });

  // Unsaved rows outlive the screen: the page holds them above the routes and the core keeps
  // them for a later page or run; saved or reverted, neither holds them any more.
  const sidebarLink = (label: string) =>
    Array.from(document.querySelectorAll<HTMLAnchorElement>("[data-sidebar] nav a")).find((a) => a.textContent === label)!;

  it("keeps unsaved rows through another screen and back, and the core has the newest of them", async () => {
    env = await renderScreen("/dictionary", { config: { dictionaryUserEntries: [{ from: "git hub", to: "GitHub" }] } });
    await click(button("Add replacement"));
    await typeInto(heard(1), "kubernetes ");
    await typeInto(insert(1), "K8s");
    await click(sidebarLink("History"));
    await flush(6);
    expect(document.querySelector('[data-screen="history"]')).not.toBeNull();
    await dictionaryDraft.settled();
    expect(env.core.dictionaryDraft.rows()).toEqual([
      { from: "git hub", to: "GitHub" },
      { from: "kubernetes ", to: "K8s" },
    ]);
    expect(asksBeforeUnload()).toBe(true);

    await click(sidebarLink("Dictionary"));
    await flush(6);
    expect(heard(1).value).toBe("kubernetes ");
    expect(insert(1).value).toBe("K8s");
    expect(status()).toBe("Unsaved changes");
    await click(button("Save"));
    await flush();
    await dictionaryDraft.settled();
    expect(env.core.dictionaryDraft.rows()).toBeNull();
    expect(asksBeforeUnload()).toBe(false);
    await click(sidebarLink("History"));
    await click(sidebarLink("Dictionary"));
    await flush(6);
    expect(status()).toBe("Saved");
    expect(heard(1).value).toBe("kubernetes");
  });

  it("shows the rows an earlier page or run left as unsaved changes, until Revert", async () => {
    const draft = [{ from: "git hub", to: "" }, { from: "", to: "" }];
    env = await renderScreen("/dictionary", { config: { dictionaryUserEntries: [{ from: "a", to: "b" }] }, dictionaryDraft: draft });
    expect(status()).toBe("Unsaved changes");
    expect(document.querySelector("[data-dictionary-count]")?.textContent).toBe("2 custom entries");
    expect(heard(0).value).toBe("git hub");
    expect(error()).toBe('Row 1: "Insert" is required.');
    expect(env.core.callsOf("change_dictionary_draft")).toHaveLength(0);
    await click(button("Revert"));
    await dictionaryDraft.settled();
    expect(env.core.dictionaryDraft.rows()).toBeNull();
    expect(heard(0).value).toBe("a");
    expect(status()).toBe("Saved");
  });

  // Unsaved is what differs from the saved entries: rows edited back to them hold nothing, here,
  // in the core or in the window that hides the page.
  it("counts rows edited back to the saved ones, or a kept draft equal to them, as saved", async () => {
    const told: unknown[] = [];
    window.webkit = { messageHandlers: { [UNSAVED_WORK_HANDLER]: { postMessage: (body: unknown) => told.push(body) } } };
    try {
      const saved = [{ from: "k8s", to: "K8s cluster prod" }];
      env = await renderScreen("/dictionary", { config: { dictionaryUserEntries: saved } });
      const edits: Array<[string, () => Promise<void>, () => Promise<void>]> = [
        ["a row added and removed", () => click(button("Add replacement")), () => click(buttons("Remove replacement")[1])],
        ["a key typed and taken back", () => typeInto(insert(0), "K8s cluster prodx"), () => typeInto(insert(0), "K8s cluster prod")],
      ];
      for (const [what, change, undo] of edits) {
        await change();
        expect(status(), what).toBe("Unsaved changes");
        await undo();
        await dictionaryDraft.settled();
        expect(status(), what).toBe("Saved");
        expect(button("Save").disabled, what).toBe(true);
        expect(env.core.dictionaryDraft.rows(), what).toBeNull();
        expect(asksBeforeUnload(), what).toBe(false);
      }
      expect(told).toEqual([true, false, true, false]);
    } finally {
      delete window.webkit;
    }
    await unmountAll();
    resetDictionaryDraftForTests();
    env.cleanup();
    env = await renderScreen("/dictionary", {
      config: { dictionaryUserEntries: [{ from: "a", to: "b" }] },
      dictionaryDraft: [{ from: "a", to: "b" }],
    });
    await dictionaryDraft.settled();
    expect(status()).toBe("Saved");
    expect(env.core.dictionaryDraft.rows()).toBeNull();
  });

  it("waits for the configuration with its loading panel", async () => {
    env = await renderScreen("/dictionary", {}, (e) => e.core.hang("get_config"));
    expect(description("Loading…")).toBe("Waiting for config from the core.");
  });
});
