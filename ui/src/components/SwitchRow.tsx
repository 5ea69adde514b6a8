import { useId, type ReactNode } from "react";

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
  const id = useId();
  return (
    <SettingsRow
      title={title}
      description={description}
      descriptionClassName={descriptionClassName}
      disabled={disabled}
      titleId={`${id}-title`}
      descriptionId={`${id}-description`}
    >
      <Switch
        checked={checked}
        onCheckedChange={onCheckedChange}
        disabled={disabled}
        aria-labelledby={`${id}-title`}
        aria-describedby={description ? `${id}-description` : undefined}
      />
    </SettingsRow>
  );
}
