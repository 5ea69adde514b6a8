import { SettingsGroup } from "../components/SettingsGroup";
import { SwitchRow } from "../components/SwitchRow";
import { core } from "../core/requests";
import type { CoreConfig } from "../core/types";
import { changeSetting, type UpdateConfig } from "./settings_actions";

type CleanupKey =
  | "cleanupEnabled"
  | "cleanupFixGrammar"
  | "cleanupRemoveFillers"
  | "cleanupSmartPunctuation"
  | "cleanupProfessionalTone";

const SWITCHES: ReadonlyArray<{ key: CleanupKey; title: string; description: string; send: (on: boolean) => Promise<unknown> }> = [
  {
    key: "cleanupEnabled",
    title: "Enable text cleanup",
    description: "Clean the final transcript before it is inserted.",
    send: core.setCleanupEnabled,
  },
  { key: "cleanupFixGrammar", title: "Grammar & spelling", description: "Correct English and Korean text.", send: core.setCleanupFixGrammar },
  { key: "cleanupRemoveFillers", title: "Filler words", description: "Remove ums and other filler phrases.", send: core.setCleanupRemoveFillers },
  {
    key: "cleanupSmartPunctuation",
    title: "Smart punctuation",
    description: "Add punctuation and fix spacing.",
    send: core.setCleanupSmartPunctuation,
  },
  {
    key: "cleanupProfessionalTone",
    title: "Professional tone",
    description: "Polish phrasing for a professional tone.",
    send: core.setCleanupProfessionalTone,
  },
];

/** The rule-based cleanup: its main switch and four rules, which need it on. */
export function CleanupGroup({ config, update }: { config: CoreConfig; update: UpdateConfig }) {
  return (
    <SettingsGroup title="Text Cleanup">
      {SWITCHES.map(({ key, title, description, send }) => (
        <SwitchRow
          key={key}
          title={title}
          description={description}
          checked={Boolean(config[key])}
          disabled={key !== "cleanupEnabled" && !config.cleanupEnabled}
          onCheckedChange={(on) => changeSetting(update, { [key]: on }, () => send(on))}
        />
      ))}
    </SettingsGroup>
  );
}
