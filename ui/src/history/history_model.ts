// What the history screen derives from the entries and the configuration: the search filter, the
// labels of a card and the auto-delete choice.
import type { CoreConfig, HistoryItem } from "../core/types";

export const RETENTION_OPTIONS = [
  { id: "off", label: "Off (keep forever)" },
  { id: "7", label: "7 days" },
  { id: "30", label: "30 days" },
  { id: "90", label: "90 days" },
] as const;

const ENGINE_LABELS: Record<string, string> = {
  whisperLocal: "Whisper",
  parakeetLocal: "Parakeet",
  qwenLocal: "Qwen3 ASR",
};

export function engineLabel(engineKind: string): string {
  return ENGINE_LABELS[engineKind] ?? engineKind;
}

/** The auto-delete choice the configuration stands for: its days as text, else "off". */
export function retentionChoice(config: Pick<CoreConfig, "historyRetentionDays"> | null): string {
  const days = config?.historyRetentionDays;
  return typeof days === "number" && days !== 0 ? String(days) : "off";
}

/** The days to send for a choice: null for "off". */
export function retentionDays(choice: string): number | null {
  if (choice === "off") return null;
  const days = Number(choice);
  return Number.isFinite(days) ? days : null;
}

/** The history switch: on unless the configuration says otherwise. */
export function historyEnabled(config: Pick<CoreConfig, "historyEnabled"> | null): boolean {
  return config?.historyEnabled !== false;
}

function searchText(item: HistoryItem): string {
  return [item.insertedText ?? "", item.engineKind ?? "", item.target?.name ?? "", item.target?.bundleId ?? ""]
    .join("\n")
    .toLowerCase();
}

// Each entry's lower-cased search text, made once per entry object rather than once per keystroke.
const searchTexts = new WeakMap<HistoryItem, string>();

function cachedSearchText(item: HistoryItem): string {
  let text = searchTexts.get(item);
  if (text === undefined) {
    text = searchText(item);
    searchTexts.set(item, text);
  }
  return text;
}

/** The entries a search shows, in the order given; a blank search shows them all. */
export function filterHistory(items: readonly HistoryItem[], search: string): readonly HistoryItem[] {
  const query = search.trim().toLowerCase();
  if (!query) return items;
  return items.filter((item) => cachedSearchText(item).includes(query));
}

export function targetLabel(item: HistoryItem): string {
  return item.target?.name || item.target?.bundleId || "Unknown app";
}

const DATE_FORMAT = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

/** The local date and time of an RFC 3339 text, or the text itself when it does not parse. */
export function createdLabel(createdAt: string): string {
  const time = Date.parse(createdAt);
  return Number.isFinite(time) ? DATE_FORMAT.format(new Date(time)) : createdAt;
}

export function countLabel(n: number): string {
  return `${n} item(s)`;
}
