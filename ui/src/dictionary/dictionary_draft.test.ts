import { afterEach, describe, expect, it } from "vitest";

import { FakeDraft } from "../core/fake_draft";
import type { CoreConfig, DictionaryEntry, DraftRow } from "../core/types";
import { UNSAVED_WORK_HANDLER } from "../hooks/useUnsavedWork";
import { createDictionaryDraftStore, rebase, savedRows, type DictionaryDraftStore, type DraftCore } from "./dictionary_draft";

const GIT_HUB = { from: "git hub", to: "GitHub" };
const texts = (rows: readonly DictionaryEntry[]) => rows.map(({ from, to }) => [from, to]);
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

/**
 * One core for several pages: the stand-in core's draft rules, its events to every page, and the
 * saved entries; each request can be held back to see what a page does meanwhile.
 */
function sharedCore(saved: DictionaryEntry[], kept: ConstructorParameters<typeof FakeDraft>[1] = null) {
  const pages = new Set<(payload: Record<string, unknown>) => void>();
  const draft = new FakeDraft((fields) => pages.forEach((page) => page({ ...fields, type: "dictionary_draft" })), kept);
  const calls: string[] = [];
  let holding: Array<() => void> | null = null;
  const answer = <T>(method: string, work: () => T): Promise<T> => {
    calls.push(method);
    const run = () => new Promise<T>((resolve, reject) => {
      try {
        resolve(work());
      } catch (error) {
        reject(error);
      }
    });
    if (!holding) return run();
    const held = holding;
    return new Promise<T>((resolve, reject) => held.push(() => void run().then(resolve, reject)));
  };
  const config = () => ({ dictionaryUserEntries: saved.map((entry) => ({ ...entry })) }) as CoreConfig;
  const api: DraftCore = {
    getConfig: () => answer("get_config", config),
    get: () => answer("get", () => draft.get()),
    change: (params) => answer("change", () => draft.change({ ...params })),
    replace: (params) => answer("replace", () => draft.replace({ ...params })),
    clear: (params) => answer("clear", () => draft.clear({ ...params })),
    subscribe: async (handler) => {
      pages.add(handler);
      return () => pages.delete(handler);
    },
  };
  return {
    api,
    draft,
    calls,
    config,
    save(entries: DictionaryEntry[]) {
      saved = entries;
      draft.saved(entries);
    },
    hold() {
      holding = [];
    },
    /** Answers what was held, in the order it was asked, or the last first. */
    async release(lastFirst = false) {
      const held = holding ?? [];
      holding = null;
      (lastFirst ? held.reverse() : held).forEach((go) => go());
      await settle();
    },
  };
}

const made: DictionaryDraftStore[] = [];
afterEach(() => {
  made.splice(0).forEach((store) => store.forget());
  delete window.webkit;
});

async function page(core: ReturnType<typeof sharedCore>, source: string) {
  const store = createDictionaryDraftStore(core.api, source);
  made.push(store);
  await store.open(core.config());
  await settle();
  return store;
}

function typeInto(store: DictionaryDraftStore, id: string, field: "from" | "to", text: string) {
  const start = store.view().rows.find((row) => row.id === id)?.[field] ?? "";
  for (let i = 1; i <= text.length; i += 1) store.setField(id, field, start + text.slice(0, i));
}

describe("the dictionary draft store", () => {
  it("sends the rows a key changed, not the list, one request at a time with what came meanwhile", async () => {
    const core = sharedCore(Array.from({ length: 200 }, (_, i) => ({ from: `w${i}`, to: "x" })));
    const store = await page(core, "a");
    const id = store.addRow();
    await settle();
    core.hold();
    typeInto(store, id, "from", "kubernetes");
    await core.release();
    await store.settled();
    const sent = core.calls.filter((call) => call === "change").length;
    // The first key of the row, then one request for the nine that came while it was on its way.
    expect(sent).toBe(3);
    expect(core.draft.rows()?.at(-1)).toEqual({ from: "kubernetes", to: "" });
    expect(store.view().rows).toHaveLength(201);
  });

  it("sends what waits at once when the page goes away, beside the change still on its way", async () => {
    const core = sharedCore([GIT_HUB]);
    const store = await page(core, "a");
    core.hold();
    const id = store.addRow();
    typeInto(store, id, "from", "redis");
    expect(core.calls.filter((call) => call === "change")).toHaveLength(1);
    window.dispatchEvent(new Event("pagehide"));
    // Sent without waiting for the answer to the first.
    expect(core.calls.filter((call) => call === "change")).toHaveLength(2);
    await core.release();
    await store.settled();
    expect(texts(core.draft.rows() ?? [])).toEqual([["git hub", "GitHub"], ["redis", ""]]);
    // Nothing was left to send again.
    expect(core.calls.filter((call) => call === "change")).toHaveLength(2);

    // Typed again after the rows were edited back to the saved ones, while the clear that this
    // left is on its way: what is sent begins the draft again.
    const gitHub = savedRows([GIT_HUB])[0].id;
    store.removeRow(id);
    store.setField(gitHub, "to", "GitHub!");
    await store.settled();
    core.hold();
    store.setField(gitHub, "to", "GitHub");
    const again = store.addRow();
    store.setField(again, "from", "k8s");
    window.dispatchEvent(new Event("pagehide"));
    await core.release();
    expect(texts(core.draft.rows() ?? [])).toEqual([["git hub", "GitHub"], ["k8s", ""]]);
  });

  it("keeps the rows of two pages, each typed into its own, and a page opened afterwards shows both", async () => {
    const core = sharedCore([GIT_HUB]);
    const a = await page(core, "a");
    const b = await page(core, "b");
    const rowA = a.addRow();
    typeInto(a, rowA, "from", "kubernetes");
    const rowB = b.addRow();
    typeInto(b, rowB, "from", "postgres");
    await a.settled();
    await b.settled();
    await settle();
    const both = [["git hub", "GitHub"], ["kubernetes", ""], ["postgres", ""]];
    expect(texts(core.draft.rows() ?? [])).toEqual(both);
    expect(texts(a.view().rows)).toEqual(both);
    expect(texts(b.view().rows)).toEqual(both);
    const c = await page(core, "c");
    expect(texts(c.view().rows)).toEqual(both);
  });

  it("does not let another page's older word on a row replace what this page has on its way", async () => {
    const core = sharedCore([GIT_HUB]);
    const a = await page(core, "a");
    const b = await page(core, "b");
    const id = savedRows([GIT_HUB])[0].id;
    core.hold();
    a.setField(id, "to", "GitHub Inc");
    await core.release();
    await a.settled();
    expect(b.view().rows[0].to).toBe("GitHub Inc");
    b.setField(id, "to", "GH");
    await b.settled();
    await settle();
    expect(a.view().rows[0].to).toBe("GH");
    expect(core.draft.rows()).toEqual([{ from: "git hub", to: "GH" }]);
  });

  it("keeps a row removed back to the saved entries removed when another page's change came first", async () => {
    const core = sharedCore([GIT_HUB]);
    const a = await page(core, "a");
    const b = await page(core, "b");
    const rowA = a.addRow();
    typeInto(a, rowA, "from", "k8s");
    await a.settled();
    await settle();
    expect(texts(b.view().rows)).toEqual([["git hub", "GitHub"], ["k8s", ""]]);
    // A's removal leaves the saved entries, and the core is asked to let its draft go; B's new row
    // reaches the core first, so the core refuses that.
    core.hold();
    a.removeRow(rowA);
    const rowB = b.addRow();
    await core.release(true);
    await a.settled();
    await b.settled();
    await settle();
    const now = [["git hub", "GitHub"], ["", ""]];
    expect(texts(core.draft.rows() ?? [])).toEqual(now);
    expect(texts(a.view().rows)).toEqual(now);
    expect(texts(b.view().rows)).toEqual(now);
    expect(b.view().rows[1].id).toBe(rowB);
  });

  it("keeps a revert when another page's change reached the core first, and that change with it", async () => {
    const core = sharedCore([GIT_HUB]);
    const a = await page(core, "a");
    const b = await page(core, "b");
    const gitHub = savedRows([GIT_HUB])[0].id;
    a.setField(gitHub, "to", "GitHub Inc");
    typeInto(a, a.addRow(), "from", "k8s");
    await a.settled();
    await settle();
    core.hold();
    a.revert();
    typeInto(b, b.addRow(), "from", "pg");
    await core.release(true);
    for (const store of [a, b]) await store.settled();
    await settle();
    for (const store of [a, b]) await store.settled();
    const now = [["git hub", "GitHub"], ["pg", ""]];
    expect(texts(core.draft.rows() ?? [])).toEqual(now);
    expect(texts(a.view().rows)).toEqual(now);
    expect(texts(b.view().rows)).toEqual(now);
  });

  it("applies a kept draft's changes onto the entries saved since, and says so", async () => {
    const base = savedRows([GIT_HUB, { from: "varsel", to: "Vercel" }]);
    const kept = {
      entries: [{ ...base[0], to: "GitHub Inc" }, { id: "old-1", from: "kubernetes", to: "K8s" }],
      base,
      revision: 4,
    };
    // Meanwhile varsel was removed elsewhere and postgres added.
    const core = sharedCore([GIT_HUB, { from: "postgres", to: "Postgres" }], kept);
    const store = await page(core, "a");
    expect(store.view().savedChanged).toBe(true);
    const now = [["git hub", "GitHub Inc"], ["postgres", "Postgres"], ["kubernetes", "K8s"]];
    expect(texts(store.view().rows)).toEqual(now);
    expect(texts(core.draft.rows() ?? [])).toEqual(now);
    expect(core.draft.get().savedChanged).toBe(true);
    // The next page hears it from the core.
    const next = await page(core, "b");
    expect(next.view().savedChanged).toBe(true);
    expect(texts(next.view().rows)).toEqual(now);
  });

  it("keeps an edit of an entry removed meanwhile, and drops an entry the user had removed", () => {
    const base: DraftRow[] = [
      { id: "s0", from: "a", to: "A" },
      { id: "s1", from: "b", to: "B" },
      { id: "s2", from: "c", to: "C" },
    ];
    const rows = [{ id: "s1", from: "b", to: "B edited" }, base[2]];
    let n = 0;
    const result = rebase(base, rows, [{ from: "a", to: "A" }, { from: "c", to: "C" }, { from: "d", to: "D" }], () => `n${(n += 1)}`);
    // s0 the user removed stays removed; s1 was removed meanwhile but the user edited it.
    expect(texts(result.rows)).toEqual([["c", "C"], ["d", "D"], ["b", "B edited"]]);
    expect(texts(result.base)).toEqual([["a", "A"], ["c", "C"], ["d", "D"]]);
  });

  it("takes in a draft kept without a base as begun from the entries saved now", async () => {
    const core = sharedCore([GIT_HUB], [{ from: "kubernetes", to: "K8s" }]);
    const store = await page(core, "a");
    expect(texts(store.view().rows)).toEqual([["kubernetes", "K8s"]]);
    expect(store.view().savedChanged).toBe(false);
    expect(core.draft.get().base).toEqual(savedRows([GIT_HUB]));
  });

  it("says when the core could not keep a row, then and after a reload", async () => {
    const core = sharedCore([]);
    const store = await page(core, "a");
    const id = store.addRow();
    store.setField(id, "from", "x".repeat(1025));
    await store.settled();
    expect(store.view().notKept).toBe(true);
    expect((await page(core, "b")).view().notKept).toBe(true);
    store.setField(id, "from", "x");
    await store.settled();
    expect(store.view().notKept).toBe(false);
  });

  it("leaves no draft for rows edited back, on revert or once saved, and asks before unload only meanwhile", async () => {
    const told: unknown[] = [];
    window.webkit = { messageHandlers: { [UNSAVED_WORK_HANDLER]: { postMessage: (body: unknown) => told.push(body) } } };
    const core = sharedCore([GIT_HUB]);
    const a = await page(core, "a");
    const b = await page(core, "b");
    const id = savedRows([GIT_HUB])[0].id;
    a.setField(id, "to", "GitHub!");
    await a.settled();
    expect(told).toEqual([true]);
    a.setField(id, "to", "GitHub");
    await a.settled();
    await settle();
    await b.settled();
    expect(core.draft.get().entries).toBeNull();
    expect(told).toEqual([true, false]);

    const row = a.addRow();
    a.setField(row, "from", "k8s");
    await a.settled();
    await settle();
    a.revert();
    await a.settled();
    await settle();
    expect(core.draft.get().entries).toBeNull();
    expect(b.view().revertedElsewhere).toBe(true);
    expect(texts(b.view().rows)).toEqual([["git hub", "GitHub"]]);

    const again = a.addRow();
    a.setField(again, "from", "k8s");
    a.setField(again, "to", "Kubernetes");
    await a.settled();
    core.save([GIT_HUB, { from: "k8s", to: "Kubernetes" }]);
    a.saved([GIT_HUB, { from: "k8s", to: "Kubernetes" }]);
    await settle();
    expect(core.draft.get().entries).toBeNull();
    expect(a.view().rows).toEqual(savedRows([GIT_HUB, { from: "k8s", to: "Kubernetes" }]));
    expect(told.at(-1)).toBe(false);
  });
});
