import { afterEach, describe, expect, it } from "vitest";

import { UNSAVED_WORK_HANDLER } from "../hooks/useUnsavedWork";
import { createDictionaryDraftStore, latestValueWriter, type DraftCore } from "./dictionary_draft";

/** A send whose answers the test gives, one by one. */
function controlledSend<T>() {
  const sent: T[] = [];
  const answers: Array<{ resolve: () => void; reject: (error: Error) => void }> = [];
  const send = (value: T) => {
    sent.push(value);
    return new Promise<void>((resolve, reject) => answers.push({ resolve, reject }));
  };
  const answer = async (fail = false) => {
    const next = answers.shift();
    if (!next) throw new Error("nothing on its way");
    if (fail) next.reject(new Error("refused"));
    else next.resolve();
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  };
  return { sent, send, answer, open: () => answers.length };
}

const asksBeforeUnload = () => {
  const event = new Event("beforeunload", { cancelable: true });
  window.dispatchEvent(event);
  return event.defaultPrevented;
};

describe("latestValueWriter", () => {
  it("sends at once, one at a time, and only the newest of what came meanwhile", async () => {
    const core = controlledSend<string>();
    const writer = latestValueWriter(core.send);
    writer.write("k");
    expect(core.sent).toEqual(["k"]);
    for (const value of ["ku", "kub", "kube"]) writer.write(value);
    expect(core.sent).toEqual(["k"]);
    let idle = false;
    void writer.idle().then(() => (idle = true));
    await core.answer();
    expect(core.sent).toEqual(["k", "kube"]);
    expect(idle).toBe(false);
    // A refused send holds up nothing.
    writer.write("kuber");
    await core.answer(true);
    expect(core.sent).toEqual(["k", "kube", "kuber"]);
    await core.answer();
    expect(idle).toBe(true);
    expect(core.open()).toBe(0);
    await expect(writer.idle()).resolves.toBeUndefined();
  });

  it("goes on after a send that throws before it is on its way", async () => {
    const sent: number[] = [];
    const writer = latestValueWriter((value: number) => {
      sent.push(value);
      if (value === 1) throw new Error("no runtime");
      return Promise.resolve();
    });
    writer.write(1);
    await writer.idle();
    writer.write(2);
    await writer.idle();
    expect(sent).toEqual([1, 2]);
  });
});

describe("the dictionary draft store", () => {
  const told: unknown[] = [];
  const made: Array<{ forget(): void }> = [];
  afterEach(() => {
    made.splice(0).forEach((draft) => draft.forget());
    delete window.webkit;
    told.length = 0;
  });

  function store(kept: unknown = { entries: null }) {
    const calls: string[] = [];
    const sets = controlledSend<unknown>();
    const api: DraftCore = {
      get: async () => {
        calls.push("get");
        return kept;
      },
      set: (rows) => {
        calls.push(`set ${JSON.stringify(rows)}`);
        return sets.send(rows);
      },
      clear: () => {
        calls.push("clear");
        return sets.send(null);
      },
    };
    window.webkit = { messageHandlers: { [UNSAVED_WORK_HANDLER]: { postMessage: (body: unknown) => told.push(body) } } };
    const draft = createDictionaryDraftStore(api);
    made.push(draft);
    return { draft, calls, answer: sets.answer };
  }

  it("holds the rows as typed, tells the core the newest, and clears both on save or revert", async () => {
    const { draft, calls, answer } = store();
    draft.set([{ from: "k", to: "" }]);
    draft.set([{ from: "ku", to: "" }]);
    draft.set([{ from: "kubernetes ", to: "K8s" }]);
    // The same rows again are no change.
    draft.set([{ from: "kubernetes ", to: "K8s" }]);
    expect(draft.current()).toEqual([{ from: "kubernetes ", to: "K8s" }]);
    expect(asksBeforeUnload()).toBe(true);
    expect(told).toEqual([true]);
    await answer();
    expect(calls).toEqual(['set [{"from":"k","to":""}]', 'set [{"from":"kubernetes ","to":"K8s"}]']);

    // Saved: the clear goes after the rows on their way, never before them.
    draft.clear();
    expect(draft.current()).toBeNull();
    expect(asksBeforeUnload()).toBe(false);
    expect(told).toEqual([true, false]);
    expect(calls).toHaveLength(2);
    await answer();
    expect(calls.at(-1)).toBe("clear");
    await answer();
    await expect(draft.settled()).resolves.toBeUndefined();
  });

  it("gives the page's rows first, else the core's, which it then holds", async () => {
    const kept = { entries: [{ from: "git hub", to: "" }] };
    const { draft, calls } = store(kept);
    await expect(draft.load()).resolves.toEqual(kept.entries);
    expect(calls).toEqual(["get"]);
    expect(draft.current()).toEqual(kept.entries);
    expect(asksBeforeUnload()).toBe(true);
    // The rows taken back are already in the core: nothing is sent for them.
    draft.set(kept.entries);
    expect(calls).toEqual(["get"]);
    draft.set([{ from: "git hub", to: "GitHub" }]);
    await expect(draft.load()).resolves.toEqual([{ from: "git hub", to: "GitHub" }]);
    expect(calls.filter((c) => c === "get")).toHaveLength(1);
  });

  it("asks the core only once a clear on its way has landed, and takes nothing it cannot read", async () => {
    const { draft, calls, answer } = store({ entries: [{ from: 3 }] });
    draft.set([{ from: "a", to: "b" }]);
    draft.clear();
    let loaded: unknown = "waiting";
    void draft.load().then((rows) => (loaded = rows));
    await Promise.resolve();
    expect(calls).toEqual(['set [{"from":"a","to":"b"}]']);
    await answer();
    await answer();
    await draft.settled();
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
    expect(calls).toEqual(['set [{"from":"a","to":"b"}]', "clear", "get"]);
    expect(loaded).toBeNull();
    expect(asksBeforeUnload()).toBe(false);
  });
});
