import type { ReactNode } from "react";

import { Select, type SelectOption } from "./Select";
import { SettingsRow } from "./SettingsRow";

export interface SelectRowProps {
  title: ReactNode;
  description?: ReactNode;
  descriptionClassName?: string;
  value: string | null | undefined;
  options: readonly SelectOption[];
  onValueChange?: (value: string) => void;
  placeholder?: string;
  /** The select's width; 220 px unless given. */
  width?: number | string;
  disabled?: boolean;
}

/** A settings row whose control is a select labelled by the row's title. */
export function SelectRow({
  title,
  description,
  descriptionClassName,
  value,
  options,
  onValueChange,
  placeholder = "Select",
  width = 220,
  disabled,
}: SelectRowProps) {
  return (
    <SettingsRow title={title} description={description} descriptionClassName={descriptionClassName} disabled={disabled}>
      {({ titleId }) => (
        <Select
          value={value}
          options={options}
          onValueChange={onValueChange}
          placeholder={placeholder}
          width={width}
          disabled={disabled}
          aria-labelledby={titleId}
        />
      )}
    </SettingsRow>
  );
}
