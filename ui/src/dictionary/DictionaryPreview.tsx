import { memo } from "react";

import { SettingsGroup } from "../components/SettingsGroup";
import { TextArea } from "../components/TextArea";

export interface DictionaryPreviewProps {
  sample: string;
  output: string;
  onSampleChange(text: string): void;
}

/** The "Try It" group: a sample text and what the working copy's replacements make of it. */
export const DictionaryPreview = memo(function DictionaryPreview({ sample, output, onSampleChange }: DictionaryPreviewProps) {
  return (
    <SettingsGroup
      title="Try It"
      variant="panel"
      footer="Preview shows dictionary replacements only. Cleanup rules (punctuation/grammar/etc) are applied later."
    >
      <div className="flex flex-col gap-3">
        <TextArea
          value={sample}
          onChange={(event) => onSampleChange(event.target.value)}
          placeholder="Type a sample transcript here…"
          aria-label="Preview input"
          rows={3}
        />
        <div className="rounded-control border border-hairline bg-panel-muted px-3 py-2">
          <div className="text-[11px] font-semibold uppercase tracking-[0.04em] text-muted">Output</div>
          <p className="mt-1 whitespace-pre-wrap break-words text-[13px]" data-dictionary-preview="">
            {output}
          </p>
        </div>
      </div>
    </SettingsGroup>
  );
});
