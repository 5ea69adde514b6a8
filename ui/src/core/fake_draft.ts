// The stand-in core's Dictionary draft: the core's rules in small (rows by id, the base it began
// from, a revision per accepted change, its own bounds, and an event for every page).
import { storedLength } from "../dictionary/dictionary_model";
import type { DictionaryEntry, DraftChange, DraftRow, KeptDraft } from "./types";

export const DRAFT_MAX_ROWS = 500;
export const DRAFT_MAX_TEXT_BYTES = 1024;

interface Draft {
  revision: number;
  base: DraftRow[] | null;
  rows: DraftRow[];
  notKept: string[];
  savedChanged: boolean;
}

const fits = (row: DictionaryEntry) =>
  storedLength(row.from) <= DRAFT_MAX_TEXT_BYTES && storedLength(row.to) <= DRAFT_MAX_TEXT_BYTES;

function rowList(value: unknown, name: string): DraftRow[] {
  if (!Array.isArray(value)) throw new Error(`Missing ${name}`);
  if (value.length > DRAFT_MAX_ROWS) throw new Error("A dictionary draft holds at most 500 rows, each text at most 1024 bytes.");
  return value.map((item) => {
    const { id, from, to } = (item ?? {}) as Partial<DraftRow>;
    if (typeof id !== "string" || !id || typeof from !== "string" || typeof to !== "string") throw new Error("Invalid entries");
    if (!fits({ from, to })) throw new Error("A dictionary draft holds at most 500 rows, each text at most 1024 bytes.");
    return { id, from, to };
  });
}

export class FakeDraft {
  private draft: Draft | null = null;
  private revision = 0;

  constructor(
    private readonly emit: (fields: Record<string, unknown>) => void,
    kept: DictionaryEntry[] | KeptDraft | null = null,
  ) {
    if (Array.isArray(kept)) {
      // Rows kept as an earlier run's file of the first form held them: no ids, no base.
      this.draft = { revision: 0, base: null, rows: kept.map((row, i) => ({ id: `kept-${i + 1}`, ...row })), notKept: [], savedChanged: false };
    } else if (kept && Array.isArray(kept.entries)) {
      this.revision = kept.revision ?? 0;
      this.draft = {
        revision: this.revision,
        base: kept.base ?? null,
        rows: kept.entries,
        notKept: kept.notKept ?? [],
        savedChanged: kept.savedChanged ?? false,
      };
    }
  }

  /** The rows kept, as texts; none when no draft is kept. */
  rows(): DictionaryEntry[] | null {
    return this.draft ? this.draft.rows.map(({ from, to }) => ({ from, to })) : null;
  }

  get(): KeptDraft {
    if (!this.draft) return { entries: null };
    const { revision, base, rows, notKept, savedChanged } = this.draft;
    return { entries: rows.map((row) => ({ ...row })), base, revision, notKept: [...notKept], savedChanged };
  }

  private answer() {
    this.revision += 1;
    if (this.draft) this.draft.revision = this.revision;
    return { revision: this.revision, notKept: this.draft ? [...this.draft.notKept] : [] };
  }

  change(params: Record<string, unknown>) {
    if (!Array.isArray(params.changes)) throw new Error("Missing changes");
    const base = params.base == null ? null : rowList(params.base, "base");
    const began = !this.draft;
    if (!this.draft) {
      if (!base) throw new Error("No dictionary draft is kept.");
      this.draft = { revision: 0, base, rows: base.map((row) => ({ ...row })), notKept: [], savedChanged: false };
    } else if (base && JSON.stringify(base) !== JSON.stringify(this.draft.base)) {
      throw new Error("The dictionary draft began from other saved entries.");
    }
    const draft = this.draft;
    const accepted: DraftChange[] = [];
    for (const change of params.changes as DraftChange[]) {
      const at = draft.rows.findIndex((row) => row.id === change.id);
      if ("removed" in change) {
        if (at >= 0) draft.rows.splice(at, 1);
      } else if (!fits(change) || (at < 0 && draft.rows.length >= DRAFT_MAX_ROWS)) {
        if (!draft.notKept.includes(change.id)) draft.notKept.push(change.id);
        continue;
      } else if (at >= 0) {
        draft.rows[at] = { id: change.id, from: change.from, to: change.to };
      } else {
        draft.rows.push({ id: change.id, from: change.from, to: change.to });
      }
      draft.notKept = draft.notKept.filter((id) => id !== change.id);
      accepted.push(change);
    }
    const answer = this.answer();
    this.emit({ revision: answer.revision, source: params.source ?? "", changes: accepted, ...(began ? { began: true } : {}) });
    return answer;
  }

  replace(params: Record<string, unknown>) {
    const rows = rowList(params.entries, "entries");
    const base = rowList(params.base, "base");
    const at = typeof params.revision === "number" ? params.revision : null;
    if (at !== (this.draft ? this.draft.revision : null)) throw new Error("The dictionary draft changed meanwhile.");
    this.draft = {
      revision: 0,
      base,
      rows,
      notKept: this.draft?.notKept ?? [],
      savedChanged: params.savedChanged === true || (this.draft?.savedChanged ?? false),
    };
    const answer = this.answer();
    this.emit({ revision: answer.revision, source: params.source ?? "", replaced: true });
    return answer;
  }

  clear(params: Record<string, unknown>) {
    if (!this.draft) return { revision: this.revision, notKept: [] };
    if (typeof params.revision === "number" && params.revision !== this.draft.revision) {
      throw new Error("The dictionary draft changed meanwhile.");
    }
    this.draft = null;
    const answer = this.answer();
    this.emit({ revision: answer.revision, source: params.source ?? "", cleared: params.reason === "unchanged" ? "unchanged" : "reverted" });
    return answer;
  }

  /** The entries were saved: a draft that held just those is done. */
  saved(entries: DictionaryEntry[]) {
    const rows = this.draft?.rows;
    if (!rows || rows.length !== entries.length) return;
    if (!rows.every((row, i) => row.from.trim() === entries[i].from && row.to.trim() === entries[i].to)) return;
    this.draft = null;
    const answer = this.answer();
    this.emit({ revision: answer.revision, source: null, cleared: "saved" });
  }
}
