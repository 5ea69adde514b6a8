import type { ReactNode } from "react";

import { SettingsRow } from "./SettingsRow";
import { Switch } from "./Switch";

export interface SwitchRowProps {
  title: ReactNode;
  description?: ReactNode;
  descriptionClassName?: string;
  checked: boolean;
  onCheckedChange?: (checked: boolean) => void;
  disabled?: boolean;
}

/** A settings row whose control is a switch labelled by the row's title. */
export function SwitchRow({ title, description, descriptionClassName, checked, onCheckedChange, disabled }: SwitchRowProps) {
  return (
    <SettingsRow title={title} description={description} descriptionClassName={descriptionClassName} disabled={disabled}>
      {({ titleId, descriptionId }) => (
        <Switch
          checked={checked}
          onCheckedChange={onCheckedChange}
          disabled={disabled}
          aria-labelledby={titleId}
          aria-describedby={descriptionId}
        />
      )}
    </SettingsRow>
  );
}
