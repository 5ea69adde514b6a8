import { ArrowRight, ChevronDown } from "lucide-react";
import { memo, useState } from "react";

import { SettingsGroup } from "../components/SettingsGroup";
import { StatusBadge } from "../components/StatusBadge";
import type { DictionaryEntry } from "../core/types";
import { cn } from "../lib/cn";
import { normalizeDictionaryKey } from "./dictionary_model";

export interface BuiltInListProps {
  entries: readonly DictionaryEntry[];
  /** The keys of the custom rows, for the "Overridden" markers. */
  customKeys: ReadonlySet<string>;
}

/** The "Built-in Developer List" group: the preset's entries in one collapsible section. */
export const BuiltInList = memo(function BuiltInList({ entries, customKeys }: BuiltInListProps) {
  const [open, setOpen] = useState(true);
  return (
    <SettingsGroup title="Built-in Developer List" variant="panel">
      <button
        type="button"
        className="flex w-full items-center justify-between gap-2 text-left"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        <span className="text-[13px] font-semibold">Developer preset</span>
        <span className="flex items-center gap-2 text-[12px] text-muted">
          {entries.length} entry(s)
          <ChevronDown className={cn("size-3.5 transition-transform", open && "rotate-180")} aria-hidden />
        </span>
      </button>
      {open && (
        <div className="mt-3 flex flex-col divide-y divide-hairline" data-dictionary-builtin="">
          {entries.length === 0 ? (
            <p className="text-[12.5px] text-muted">No built-in entries.</p>
          ) : (
            entries.map((entry) => (
              <div key={entry.from} className="flex items-center gap-2 py-1.5 text-[12.5px]">
                <span className="max-w-[45%] truncate font-mono text-[12px]">{entry.from}</span>
                {customKeys.has(normalizeDictionaryKey(entry.from)) && <StatusBadge variant="outline">Overridden</StatusBadge>}
                <ArrowRight className="size-3.5 shrink-0 text-muted" aria-label="→" />
                <span className="min-w-0 truncate">{entry.to}</span>
              </div>
            ))
          )}
        </div>
      )}
    </SettingsGroup>
  );
});
