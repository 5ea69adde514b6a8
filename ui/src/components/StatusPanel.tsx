import type { ReactNode } from "react";

import { SettingsGroup } from "./SettingsGroup";
import { SettingsRow } from "./SettingsRow";

export interface StatusPanelProps {
  /** The group's title ("Status" on most screens). */
  group: string;
  title: string;
  text: ReactNode;
  /** A button at the right (for example Retry). */
  children?: ReactNode;
}

/** One-row panel a screen shows while it waits for the core, or when the core could not answer. */
export function StatusPanel({ group, title, text, children }: StatusPanelProps) {
  return (
    <SettingsGroup title={group} data-status-panel="">
      <SettingsRow title={title} description={text}>
        {children}
      </SettingsRow>
    </SettingsGroup>
  );
}
