// The Dictionary screen's working copy, held above the routes so that it outlives the screen, and
// kept by the core as a draft so that it also outlives the page, a reload and the app itself.
//
// Every row has an id. A change goes to the core as the rows it touched, not the whole list, and
// the core tells every page each change it accepted: pages open at once show each other's rows
// as they are typed, and a change never takes away a row that it does not name. The draft keeps
// the saved entries it began from; when those changed meanwhile, the page applies the draft's
// changes onto the entries saved now and says so.
import { subscribeCoreEvents } from "../core/bridge";
import { core } from "../core/requests";
import type {
  CoreConfig,
  DictionaryEntry,
  DraftApplied as Applied,
  DraftChange,
  DraftChangeParams,
  DraftClearParams,
  DraftReplaceParams,
  DraftRow,
  KeptDraft,
} from "../core/types";
import { holdUnsavedWork } from "../hooks/useUnsavedWork";
import { sameEntries } from "./dictionary_model";

export interface DraftCore {
  getConfig(): Promise<CoreConfig>;
  get(): Promise<KeptDraft>;
  change(params: DraftChangeParams): Promise<Applied>;
  replace(params: DraftReplaceParams): Promise<Applied>;
  clear(params: DraftClearParams): Promise<Applied>;
  subscribe(handler: (payload: Record<string, unknown>) => void): Promise<() => void>;
}

export interface DraftView {
  /** Config and draft read: the rows below are the working copy. */
  loaded: boolean;
  saved: readonly DictionaryEntry[];
  rows: readonly DraftRow[];
  /** The rows differ from the saved entries (rows edited back to them are saved again). */
  dirty: boolean;
  /** The saved entries changed after the draft began; its changes are shown applied onto them. */
  savedChanged: boolean;
  /** Some of what was typed is not in the core's draft (past its bounds). */
  notKept: boolean;
  /** The core could not write the draft to disk. */
  writeError: string | null;
  /** Another page reverted the rows this one showed. */
  revertedElsewhere: boolean;
}

// The core's answers that the page meets by reading the draft again (kept in the core's words).
const NO_DRAFT = "No dictionary draft is kept.";
const OTHER_BASE = "The dictionary draft began from other saved entries.";
const CHANGED_MEANWHILE = "The dictionary draft changed meanwhile.";

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : "";
}
const needsRead = (error: unknown) => [NO_DRAFT, OTHER_BASE, CHANGED_MEANWHILE].some((text) => errorText(error).includes(text));

function hash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return (h >>> 0).toString(36);
}

/** Ids of saved entries that every page gives alike, so that pages opened on one list agree. */
export function savedRows(entries: readonly DictionaryEntry[]): DraftRow[] {
  return entries.map(({ from, to }, i) => ({ id: `s${i}-${hash(`${from}\u0000${to}`)}`, from, to }));
}

const sameText = (a: DictionaryEntry, b: DictionaryEntry) => a.from === b.from && a.to === b.to;

function isRowList(value: unknown): value is DraftRow[] {
  return (
    Array.isArray(value) &&
    value.every((row) => typeof row?.id === "string" && typeof row?.from === "string" && typeof row?.to === "string")
  );
}

/**
 * The draft's changes applied onto the entries saved now: entries saved meanwhile stay, each
 * entry the draft began from stays as the draft has it (edited, or gone where the user removed
 * it), and the rows the user added follow. An edit of an entry that was removed meanwhile is kept.
 */
export function rebase(
  base: readonly DraftRow[],
  rows: readonly DraftRow[],
  saved: readonly DictionaryEntry[],
  newId: () => string,
): { base: DraftRow[]; rows: DraftRow[] } {
  const byId = new Map(rows.map((row) => [row.id, row]));
  const used = new Set<string>();
  const nextBase: DraftRow[] = [];
  const nextRows: DraftRow[] = [];
  for (const entry of saved) {
    const match = base.find((row) => !used.has(row.id) && sameText(row, entry));
    if (match) {
      used.add(match.id);
      nextBase.push(match);
      const kept = byId.get(match.id);
      if (kept) nextRows.push(kept);
    } else {
      const row = { id: newId(), from: entry.from, to: entry.to };
      nextBase.push(row);
      nextRows.push(row);
    }
  }
  const baseIds = new Set(base.map((row) => row.id));
  for (const row of base) {
    const kept = byId.get(row.id);
    if (!used.has(row.id) && kept && !sameText(kept, row)) nextRows.push(kept);
  }
  for (const row of rows) if (!baseIds.has(row.id)) nextRows.push(row);
  return { base: nextBase, rows: nextRows };
}

function applyChanges(rows: readonly DraftRow[], changes: Iterable<DraftChange>): DraftRow[] {
  let next = rows.slice();
  for (const change of changes) {
    const at = next.findIndex((row) => row.id === change.id);
    if ("removed" in change) {
      if (at >= 0) next.splice(at, 1);
    } else if (at >= 0) {
      if (!sameText(next[at], change)) next[at] = { id: change.id, from: change.from, to: change.to };
    } else {
      next = [...next, { id: change.id, from: change.from, to: change.to }];
    }
  }
  return next;
}

export interface DictionaryDraftStore {
  subscribe(listener: () => void): () => void;
  view(): DraftView;
  /** Shows the core's draft, else the saved entries of `config`; what the page holds stays. */
  open(config: CoreConfig): Promise<void>;
  setField(id: string, field: "from" | "to", value: string): void;
  /** Appends an empty row; its id. */
  addRow(): string;
  removeRow(id: string): void;
  clearRows(): void;
  /** Back to the saved entries, here and in the core. */
  revert(): void;
  /** The entries were saved: they are the working copy now (the core let its draft go). */
  saved(entries: readonly DictionaryEntry[]): void;
  /** Resolves once nothing waits to go to the core. */
  settled(): Promise<void>;
  /** Lets go of everything here without telling the core. */
  forget(): void;
}

export function createDictionaryDraftStore(api: DraftCore, source = `p${Math.random().toString(36).slice(2, 10)}`) {
  let counter = 0;
  const newId = () => `${source}-${(counter += 1)}`;
  const listeners = new Set<() => void>();
  let view: DraftView = {
    loaded: false,
    saved: [],
    rows: [],
    dirty: false,
    savedChanged: false,
    notKept: false,
    writeError: null,
    revertedElsewhere: false,
  };
  let base: DraftRow[] = [];
  // The core's draft revision this page is at; null while the core keeps none (as far as it knows).
  let revision: number | null = null;
  // Changes not sent yet, and those on their way: the core's word on those rows is older.
  let pending = new Map<string, DraftChange>();
  let inFlight = new Map<string, DraftChange>();
  let pendingClear: "reverted" | "unchanged" | null = null;
  // The changes that a clear (of rows edited back, or a revert) stands for: sent should the core
  // refuse it.
  let clearedChanges = new Map<string, DraftChange>();
  let mustRead = false;
  let busy = false;
  let subscribed = false;
  let idleWaiters: Array<() => void> = [];
  let release: (() => void) | null = null;

  const publish = (next: Partial<Omit<DraftView, "dirty">>) => {
    const merged = { ...view, ...next };
    if (next.rows || next.saved) merged.dirty = !sameEntries(merged.rows, merged.saved);
    view = merged;
    // Rows not saved keep the page: the window that hides it does not let it go, and a browser
    // tab asks before it reloads.
    const holds = view.loaded && view.dirty;
    if (holds && !release) release = holdUnsavedWork();
    if (!holds && release) {
      release();
      release = null;
    }
    listeners.forEach((listener) => listener());
  };

  const showCore = async (config: CoreConfig, kept: KeptDraft) => {
    const saved = config.dictionaryUserEntries ?? [];
    const local = [...inFlight.values(), ...pending.values()];
    if (!kept || !isRowList(kept.entries)) {
      base = savedRows(saved);
      revision = null;
      publish({ loaded: true, saved, rows: applyChanges(base, local), savedChanged: false, notKept: false });
      return;
    }
    const keptRevision = typeof kept.revision === "number" ? kept.revision : null;
    let rows = kept.entries;
    let savedChanged = kept.savedChanged === true;
    if (sameEntries(rows, saved) && local.length === 0) {
      // A draft of just the saved entries holds nothing unsaved.
      base = isRowList(kept.base) && sameEntries(kept.base, saved) ? kept.base : savedRows(saved);
      revision = keptRevision;
      pendingClear = "unchanged";
      publish({ loaded: true, saved, rows: base, savedChanged: false, notKept: false });
      void pump();
      return;
    }
    if (!isRowList(kept.base)) {
      // A draft kept before drafts knew their base: it began from the entries saved now.
      base = savedRows(saved);
      await sendReplace(rows, keptRevision, savedChanged);
    } else if (sameEntries(kept.base, saved)) {
      base = kept.base;
      revision = keptRevision;
    } else {
      ({ base, rows } = rebase(kept.base, rows, saved, newId));
      savedChanged = true;
      await sendReplace(rows, keptRevision, true);
    }
    publish({
      loaded: true,
      saved,
      rows: applyChanges(rows, local),
      savedChanged,
      notKept: (kept.notKept?.length ?? 0) > 0,
    });
  };

  const sendReplace = async (rows: DraftRow[], at: number | null, savedChanged: boolean) => {
    try {
      const applied = await api.replace({ entries: rows, base, revision: at, savedChanged, source });
      revision = applied.revision;
    } catch (error) {
      // Someone changed it first: the next read shows theirs with ours.
      if (needsRead(error)) mustRead = true;
      revision = at;
    }
  };

  const read = async (config?: CoreConfig) => {
    const [nextConfig, kept] = await Promise.all([config ?? api.getConfig(), api.get()]);
    await showCore(nextConfig, kept);
  };

  const afterAnswer = (applied: Applied) => {
    const notKept = (applied.notKept?.length ?? 0) > 0;
    const writeError = applied.writeError ?? null;
    // Most answers change nothing on the screen: the screen is not drawn again for them.
    if (notKept !== view.notKept || writeError !== view.writeError) publish({ notKept, writeError });
  };

  const pump = async () => {
    if (busy) return;
    busy = true;
    try {
      for (;;) {
        if (mustRead) {
          mustRead = false;
          try {
            await read();
          } catch {
            // The next change tries again.
          }
          continue;
        }
        if (pendingClear) {
          const reason = pendingClear;
          const standsFor = clearedChanges;
          pendingClear = null;
          clearedChanges = new Map();
          try {
            afterAnswer(await api.clear({ revision, reason, source }));
            revision = null;
          } catch (error) {
            if (needsRead(error)) {
              // Another page changed the draft first: what the clear stood for goes as changes,
              // behind anything typed since, so that a row removed or reverted here does not come
              // back, and the other page's change stays.
              mustRead = true;
              for (const [id, change] of standsFor) if (!pending.has(id)) pending.set(id, change);
            }
          }
          continue;
        }
        if (pending.size === 0) break;
        inFlight = pending;
        pending = new Map();
        const changes = [...inFlight.values()];
        try {
          const applied = await api.change({ changes, base: revision === null ? base : undefined, source });
          revision = applied.revision;
          afterAnswer(applied);
        } catch (error) {
          // What did not land goes again, behind anything typed since.
          for (const [id, change] of inFlight) if (!pending.has(id)) pending.set(id, change);
          if (!needsRead(error)) {
            // Tried again with the next change, not in a loop against a core that refuses.
            publish({ writeError: errorText(error) || "The core did not answer." });
            break;
          }
          mustRead = true;
        } finally {
          inFlight = new Map();
        }
      }
    } finally {
      busy = false;
      if (pending.size === 0 && !pendingClear && !mustRead) {
        const done = idleWaiters;
        idleWaiters = [];
        done.forEach((resolve) => resolve());
      }
    }
  };

  const local = (rows: DraftRow[], changes: DraftChange[]) => {
    publish({ rows, revertedElsewhere: false });
    for (const change of changes) {
      pending.delete(change.id);
      pending.set(change.id, change);
    }
    if (!view.dirty) {
      // Edited back to the saved entries: nothing is unsaved, and the core's draft goes.
      if (revision !== null || inFlight.size > 0) {
        pendingClear = "unchanged";
        for (const [id, change] of pending) {
          clearedChanges.delete(id);
          clearedChanges.set(id, change);
        }
      }
      pending = new Map();
    }
    void pump();
  };

  // A page going away sends what waits at once, beside the request on its way: the answer that
  // the next send waits for would come after the page is gone, and the keys with it. With its
  // base, so that it also begins the draft where the request on its way let it go.
  const sendPendingNow = () => {
    if (pending.size === 0) return;
    const changes = [...pending.values()];
    pending = new Map();
    api.change({ changes, base, source }).then((applied) => {
      // Answered after the request that was on its way: the newest revision, should the page stay.
      revision = Math.max(revision ?? 0, applied.revision);
      afterAnswer(applied);
    }, () => undefined);
  };

  const heard = (payload: Record<string, unknown>) => {
    if (payload.type !== "dictionary_draft" || payload.source === source || !view.loaded) return;
    const at = typeof payload.revision === "number" ? payload.revision : null;
    if (Array.isArray(payload.changes) && !payload.began && revision !== null) {
      const theirs = (payload.changes as DraftChange[]).filter(
        (change) => typeof change?.id === "string" && !pending.has(change.id) && !inFlight.has(change.id),
      );
      if (at !== null) revision = Math.max(revision, at);
      publish({ rows: applyChanges(view.rows, theirs) });
      return;
    }
    if (payload.cleared === "reverted") publish({ revertedElsewhere: true });
    mustRead = true;
    void pump();
  };

  const store: DictionaryDraftStore = {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    view: () => view,
    async open(config) {
      if (!subscribed) {
        subscribed = true;
        api.subscribe(heard).catch(() => {
          subscribed = false;
        });
      }
      // The same listener is added once, however often the screen opens.
      window.addEventListener("pagehide", sendPendingNow);
      if (view.loaded && (revision !== null || view.dirty)) return;
      // A clear still on its way must land before the core is asked, or the rows just saved
      // would come back as a draft.
      await store.settled();
      try {
        await read(config);
      } catch {
        await showCore(config, { entries: null });
      }
    },
    setField(id, field, value) {
      const at = view.rows.findIndex((row) => row.id === id);
      if (at < 0 || view.rows[at][field] === value) return;
      const row = { ...view.rows[at], [field]: value };
      const rows = view.rows.slice();
      rows[at] = row;
      local(rows, [row]);
    },
    addRow() {
      const row = { id: newId(), from: "", to: "" };
      local([...view.rows, row], [row]);
      return row.id;
    },
    removeRow(id) {
      local(
        view.rows.filter((row) => row.id !== id),
        [{ id, removed: true }],
      );
    },
    clearRows() {
      local(
        [],
        view.rows.map((row) => ({ id: row.id, removed: true as const })),
      );
    },
    revert() {
      pending = new Map();
      clearedChanges = new Map();
      if (sameEntries(base, view.saved)) {
        // What the revert undoes, as changes: should another page change the draft first, the
        // core refuses the clear and these go instead, so that the revert holds here.
        const ids = new Set(base.map((row) => row.id));
        const shown = new Map(view.rows.map((row) => [row.id, row]));
        for (const row of view.rows) if (!ids.has(row.id)) clearedChanges.set(row.id, { id: row.id, removed: true });
        for (const row of base) {
          const now = shown.get(row.id);
          if (!now || !sameText(now, row)) clearedChanges.set(row.id, row);
        }
      } else {
        base = savedRows(view.saved);
      }
      publish({ rows: base, savedChanged: false, notKept: false, writeError: null, revertedElsewhere: false });
      pendingClear = "reverted";
      void pump();
    },
    saved(entries) {
      // Ids as every page gives saved entries. The core lets its draft go with the save when it
      // held just these rows.
      base = savedRows(entries);
      revision = null;
      pending = new Map();
      pendingClear = null;
      clearedChanges = new Map();
      publish({ saved: entries, rows: base, savedChanged: false, notKept: false, writeError: null });
    },
    settled() {
      if (!busy && pending.size === 0 && !pendingClear && !mustRead) return Promise.resolve();
      return new Promise((resolve) => idleWaiters.push(resolve));
    },
    forget() {
      window.removeEventListener("pagehide", sendPendingNow);
      pending = new Map();
      pendingClear = null;
      clearedChanges = new Map();
      revision = null;
      base = [];
      publish({ loaded: false, saved: [], rows: [], savedChanged: false, notKept: false, writeError: null });
      // Its idle waiters are not kept waiting for what will never be sent.
      const done = idleWaiters;
      idleWaiters = [];
      done.forEach((resolve) => resolve());
    },
  };
  return store;
}

const coreDrafts: DraftCore = {
  getConfig: () => core.getConfig(),
  get: () => core.getDictionaryDraft(),
  change: (params) => core.changeDictionaryDraft(params),
  replace: (params) => core.setDictionaryDraft(params),
  clear: (params) => core.clearDictionaryDraft(params),
  subscribe: (handler) => subscribeCoreEvents(handler),
};
let shared = createDictionaryDraftStore(coreDrafts);

/** The one store of the page. */
export const dictionaryDraft: DictionaryDraftStore = {
  subscribe: (listener) => shared.subscribe(listener),
  view: () => shared.view(),
  open: (config) => shared.open(config),
  setField: (id, field, value) => shared.setField(id, field, value),
  addRow: () => shared.addRow(),
  removeRow: (id) => shared.removeRow(id),
  clearRows: () => shared.clearRows(),
  revert: () => shared.revert(),
  saved: (entries) => shared.saved(entries),
  settled: () => shared.settled(),
  forget: () => shared.forget(),
};

/** A fresh store for the next test: nothing held, nothing on its way. */
export function resetDictionaryDraftForTests(): void {
  shared.forget();
  shared = createDictionaryDraftStore(coreDrafts);
}
