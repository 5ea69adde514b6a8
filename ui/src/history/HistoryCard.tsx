import { memo } from "react";

import { Button } from "../components/Button";
import { StatusBadge } from "../components/StatusBadge";
import type { HistoryItem } from "../core/types";
import { cn } from "../lib/cn";
import { createdLabel, engineLabel, targetLabel } from "./history_model";

export interface HistoryCardProps {
  item: HistoryItem;
  expanded: boolean;
  onToggle(id: string): void;
  onCopy(item: HistoryItem): void;
  onDelete(id: string): void;
}

/** One stored dictation: where it went, when, by which engine, and the text. */
export const HistoryCard = memo(function HistoryCard({ item, expanded, onToggle, onCopy, onDelete }: HistoryCardProps) {
  const failed = !item.insertOk;
  return (
    <article
      className="surface-card rounded-card border border-border px-row-x py-3 shadow-[0_1px_2px_var(--shadow-color)]"
      data-history-id={item.id}
    >
      <div className="flex items-start justify-between gap-3">
        <div className="flex min-w-0 flex-col gap-0.5">
          <h3 className="truncate text-[13px] font-semibold leading-tight" data-history-target="">
            {targetLabel(item)}
          </h3>
          <p className="truncate text-[11.5px] text-muted">
            {createdLabel(item.createdAt)} · {engineLabel(item.engineKind)}
          </p>
        </div>
        <div className="flex shrink-0 items-center gap-1.5">
          <StatusBadge variant={failed ? "destructive" : "secondary"}>{failed ? "Failed" : "Inserted"}</StatusBadge>
          <Button variant="ghost" size="sm" onClick={() => onToggle(item.id)} aria-expanded={expanded}>
            {expanded ? "Collapse" : "Expand"}
          </Button>
          <Button variant="outline" size="sm" onClick={() => onCopy(item)}>
            Copy
          </Button>
          <Button variant="ghost" size="sm" className="text-destructive" onClick={() => onDelete(item.id)}>
            Delete
          </Button>
        </div>
      </div>
      <p
        className={cn(
          "mt-2.5 whitespace-pre-wrap break-words rounded-control border border-hairline bg-panel-muted px-2.5 py-2",
          "font-mono text-[12px] leading-[1.5] [overflow-wrap:anywhere]",
          !expanded && "line-clamp-4",
        )}
        data-history-text=""
      >
        {item.insertedText}
      </p>
      {failed && item.error && <p className="mt-1.5 text-[12px] text-destructive">{item.error}</p>}
    </article>
  );
});
