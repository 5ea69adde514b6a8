import { Trash2 } from "lucide-react";
import { memo } from "react";

import { Button } from "../components/Button";
import { StatusBadge } from "../components/StatusBadge";
import { TextInput } from "../components/TextInput";
import type { DraftRow } from "../core/types";

export type RowField = "from" | "to";

/** What every row shares; each member keeps its identity for the screen's life. */
export interface RowActions {
  setField(id: string, field: RowField, value: string): void;
  remove(id: string): void;
  /** Enter in a field: Heard moves to Insert, Insert of the last row adds one. */
  enter(id: string, field: RowField, last: boolean): void;
  register(id: string, field: RowField, element: HTMLInputElement | null): void;
}

export interface DictionaryRowProps {
  row: DraftRow;
  overrides: boolean;
  enabled: boolean;
  last: boolean;
  actions: RowActions;
}

/**
 * One custom replacement. Drawn again only when its own props change, so a key typed into one
 * row costs that row's work, however long the list.
 */
export const DictionaryRow = memo(function DictionaryRow({ row, overrides, enabled, last, actions }: DictionaryRowProps) {
  const { id } = row;
  return (
    <div className="flex items-start gap-2" data-dictionary-row="">
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <TextInput
          ref={(element) => actions.register(id, "from", element)}
          monospace
          value={row.from}
          disabled={!enabled}
          onChange={(event) => actions.setField(id, "from", event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== "Enter") return;
            event.preventDefault();
            actions.enter(id, "from", last);
          }}
          placeholder={'e.g. "varsel" or "git hub"'}
          aria-label="Heard phrase"
          className="w-full"
        />
        {overrides && (
          <StatusBadge variant="warning" className="self-start">
            Overrides preset
          </StatusBadge>
        )}
      </div>
      {/* A glyph rather than an icon: an icon per row is a drawing of its own for the browser to
          place on every frame. */}
      <span role="img" aria-label="→" className="mt-[3px] w-4 shrink-0 select-none text-center text-[15px] leading-5 text-muted">
        →
      </span>
      <TextInput
        ref={(element) => actions.register(id, "to", element)}
        value={row.to}
        disabled={!enabled}
        onChange={(event) => actions.setField(id, "to", event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== "Enter" || !last) return;
          event.preventDefault();
          actions.enter(id, "to", last);
        }}
        placeholder={'e.g. "Vercel"'}
        aria-label="Insert replacement"
        className="min-w-0 flex-1"
      />
      <Button
        variant="ghost"
        size="icon"
        disabled={!enabled}
        onClick={() => actions.remove(id)}
        aria-label="Remove replacement"
        title="Remove"
        className="text-muted hover:text-destructive"
      >
        <Trash2 aria-hidden />
      </Button>
    </div>
  );
});
