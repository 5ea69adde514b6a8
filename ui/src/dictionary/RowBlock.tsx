import { memo } from "react";

import type { DraftRow } from "../core/types";
import { DictionaryRow, type RowActions } from "./DictionaryRow";

const BLOCK_ROWS = 20;
// A row's height and the gap between rows (h-7, gap-2).
const ROW_HEIGHT = 28;
const ROW_GAP = 8;

/** The rows in blocks of a fixed size, each block an array of its own. */
export function blocksOf(rows: readonly DraftRow[]): DraftRow[][] {
  const blocks: DraftRow[][] = [];
  for (let at = 0; at < rows.length; at += BLOCK_ROWS) blocks.push(rows.slice(at, at + BLOCK_ROWS));
  return blocks;
}

export interface RowBlockProps {
  rows: readonly DraftRow[];
  lastId: string;
  overrides(row: DraftRow): boolean;
  enabled: boolean;
  actions: RowActions;
}

const sameRows = (a: RowBlockProps, b: RowBlockProps) =>
  a.overrides === b.overrides &&
  a.enabled === b.enabled &&
  a.actions === b.actions &&
  a.lastId === b.lastId &&
  a.rows.length === b.rows.length &&
  a.rows.every((row, i) => row === b.rows[i]);

/**
 * Some rows of the list. A block out of sight is neither laid out nor painted, and the browser
 * handles a few blocks rather than every row, so a key costs about the same with a long list.
 */
export const RowBlock = memo(function RowBlock({ rows, lastId, overrides, enabled, actions }: RowBlockProps) {
  return (
    // Until a block was drawn once, its height is taken as that of rows without a marker, so that
    // blocks coming into sight move nothing.
    <div
      className="flex flex-col gap-2 [content-visibility:auto]"
      style={{ containIntrinsicSize: `auto ${rows.length * ROW_HEIGHT + (rows.length - 1) * ROW_GAP}px` }}
    >
      {rows.map((row) => (
        <DictionaryRow
          key={row.id}
          row={row}
          overrides={overrides(row)}
          enabled={enabled}
          last={row.id === lastId}
          actions={actions}
        />
      ))}
    </div>
  );
}, sameRows);
