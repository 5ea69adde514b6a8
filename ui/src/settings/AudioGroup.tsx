import { SelectRow } from "../components/SelectRow";
import { SettingsGroup } from "../components/SettingsGroup";
import { core } from "../core/requests";
import type { AudioInputDevice, CoreConfig } from "../core/types";
import { changeSetting, type UpdateConfig } from "./settings_actions";
import { microphoneDescription, microphoneOptions, SYSTEM_DEFAULT_INPUT } from "./settings_model";

export interface AudioGroupProps {
  config: CoreConfig;
  devices: readonly AudioInputDevice[];
  update: UpdateConfig;
}

/** The microphone: the system's default or a pinned device, with risky devices marked. */
export function AudioGroup({ config, devices, update }: AudioGroupProps) {
  const pinned = typeof config.preferredAudioInputId === "string" && config.preferredAudioInputId ? config.preferredAudioInputId : null;
  const pinnedName = typeof config.preferredAudioInputName === "string" ? config.preferredAudioInputName : null;
  const choose = (value: string) => {
    const device = value === SYSTEM_DEFAULT_INPUT ? null : devices.find((d) => d.id === value);
    const deviceId = value === SYSTEM_DEFAULT_INPUT ? null : value;
    changeSetting(
      update,
      { preferredAudioInputId: deviceId, preferredAudioInputName: device ? device.name : null },
      () => core.setPreferredAudioInput(deviceId),
    );
  };
  return (
    <SettingsGroup title="Audio">
      <SelectRow
        title="Microphone"
        description={microphoneDescription(devices, pinned)}
        value={pinned ?? SYSTEM_DEFAULT_INPUT}
        options={microphoneOptions(devices, pinned, pinnedName)}
        width={260}
        onValueChange={choose}
      />
    </SettingsGroup>
  );
}
