// The Dictionary screen's unsaved rows, held above the routes so that they outlive the screen:
// the page keeps them here while they are not saved, and the core keeps every change of them on
// disk, so that they also outlive the page, a reload and the app itself. The screen takes them
// back when it mounts and shows them as unsaved changes.
import { core } from "../core/requests";
import type { DictionaryEntry } from "../core/types";
import { holdUnsavedWork } from "../hooks/useUnsavedWork";
import { sameEntries } from "./dictionary_model";

export interface LatestValueWriter<T> {
  write(value: T): void;
  /** Resolves once nothing is on its way and nothing waits to go. */
  idle(): Promise<void>;
}

/**
 * Sends values one at a time, always the newest: while one is on its way, later values replace
 * each other and only the last goes once that one is answered. A failed send is dropped; the next
 * value goes all the same. Nothing waits for a quiet moment, so a value written just before the
 * screen goes is already on its way.
 */
export function latestValueWriter<T>(send: (value: T) => Promise<unknown>): LatestValueWriter<T> {
  let inFlight = false;
  let waiting: { value: T } | null = null;
  let idleWaiters: Array<() => void> = [];
  const pump = () => {
    if (inFlight) return;
    if (!waiting) {
      const done = idleWaiters;
      idleWaiters = [];
      done.forEach((resolve) => resolve());
      return;
    }
    const { value } = waiting;
    waiting = null;
    inFlight = true;
    let sent: Promise<unknown>;
    try {
      sent = send(value);
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent
      .catch(() => undefined)
      .finally(() => {
        inFlight = false;
        pump();
      });
  };
  return {
    write(value) {
      waiting = { value };
      pump();
    },
    idle() {
      if (!inFlight && !waiting) return Promise.resolve();
      return new Promise((resolve) => idleWaiters.push(resolve));
    },
  };
}

type Draft = DictionaryEntry[] | null;

const copyOf = (rows: readonly DictionaryEntry[]): DictionaryEntry[] => rows.map(({ from, to }) => ({ from, to }));

function isRows(value: unknown): value is DictionaryEntry[] {
  return (
    Array.isArray(value) &&
    value.every((row) => typeof row?.from === "string" && typeof row?.to === "string")
  );
}

export interface DictionaryDraftStore {
  /** The rows the page holds; none when nothing is unsaved. */
  current(): DictionaryEntry[] | null;
  /** The page's rows, else those the core kept (an earlier page or run); none when neither has any. */
  load(): Promise<DictionaryEntry[] | null>;
  /** Holds the rows as typed and sends them to the core. */
  set(rows: readonly DictionaryEntry[]): void;
  /** Saved or reverted: nothing is unsaved any more, here or in the core. */
  clear(): void;
  /** Resolves once the core has been told the latest. */
  settled(): Promise<void>;
  /** Lets go of the rows here without telling the core. */
  forget(): void;
}

export interface DraftCore {
  get(): Promise<unknown>;
  set(rows: DictionaryEntry[]): Promise<unknown>;
  clear(): Promise<unknown>;
}

export function createDictionaryDraftStore(api: DraftCore): DictionaryDraftStore {
  let held: Draft = null;
  // Rows not saved keep the page: the window that hides it does not let it go, and a browser
  // tab asks before it reloads.
  let release: (() => void) | null = null;
  const writer = latestValueWriter<Draft>((rows) => (rows ? api.set(rows) : api.clear()));
  const hold = (rows: Draft) => {
    held = rows;
    if (rows && !release) release = holdUnsavedWork();
    if (!rows && release) {
      release();
      release = null;
    }
  };
  return {
    current: () => (held ? copyOf(held) : null),
    async load() {
      if (held) return copyOf(held);
      // A clear still on its way must land before the core is asked, or the rows just saved
      // would come back as a draft.
      await writer.idle();
      if (held) return copyOf(held);
      let kept: unknown = null;
      try {
        kept = ((await api.get()) as { entries?: unknown } | null)?.entries ?? null;
      } catch {
        return null;
      }
      if (!isRows(kept)) return held ? copyOf(held) : null;
      // Typed into meanwhile: what the page holds is newer.
      if (held) return copyOf(held);
      hold(copyOf(kept));
      return copyOf(kept);
    },
    set(rows) {
      if (held && sameEntries(held, rows)) return;
      hold(copyOf(rows));
      writer.write(copyOf(rows));
    },
    clear() {
      hold(null);
      // Sent even when the page held nothing: the core may keep rows that no screen took back.
      writer.write(null);
    },
    settled: () => writer.idle(),
    forget: () => hold(null),
  };
}

const coreDrafts: DraftCore = {
  get: () => core.getDictionaryDraft(),
  set: (rows) => core.setDictionaryDraft(rows),
  clear: () => core.clearDictionaryDraft(),
};
let shared = createDictionaryDraftStore(coreDrafts);

/** The one store of the page. */
export const dictionaryDraft: DictionaryDraftStore = {
  current: () => shared.current(),
  load: () => shared.load(),
  set: (rows) => shared.set(rows),
  clear: () => shared.clear(),
  settled: () => shared.settled(),
  forget: () => shared.forget(),
};

/** A fresh store for the next test: nothing held, nothing on its way. */
export function resetDictionaryDraftForTests(): void {
  shared.forget();
  shared = createDictionaryDraftStore(coreDrafts);
}
