import { memo } from "react";

import { SelectRow } from "../components/SelectRow";
import { SettingsGroup } from "../components/SettingsGroup";
import { SwitchRow } from "../components/SwitchRow";

const PRESET_OPTIONS = [
  { id: "developer", label: "Developer" },
  { id: "off", label: "Off" },
] as const;

export interface DictionarySwitchesProps {
  enabled: boolean;
  preset: string;
  onEnabledChange(on: boolean): void;
  onPresetChange(value: string): void;
}

/** The "Dictionary" and "Preset" groups; drawn again only when one of them changes. */
export const DictionarySwitches = memo(function DictionarySwitches({
  enabled,
  preset,
  onEnabledChange,
  onPresetChange,
}: DictionarySwitchesProps) {
  return (
    <>
      <SettingsGroup title="Dictionary">
        <SwitchRow
          title="Enable dictionary"
          description="Apply term replacements before insertion."
          checked={enabled}
          onCheckedChange={onEnabledChange}
        />
      </SettingsGroup>
      <SettingsGroup title="Preset">
        <SelectRow
          title="Preset"
          description="Built-in replacements for common developer terms. Custom entries override preset entries."
          value={preset}
          options={PRESET_OPTIONS}
          onValueChange={onPresetChange}
          width={260}
          disabled={!enabled}
        />
      </SettingsGroup>
    </>
  );
});
