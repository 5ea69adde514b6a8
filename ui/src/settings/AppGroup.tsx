import { useState } from "react";

import { Button } from "../components/Button";
import { SelectRow } from "../components/SelectRow";
import { SettingsGroup } from "../components/SettingsGroup";
import { SettingsRow } from "../components/SettingsRow";
import { StatusBadge } from "../components/StatusBadge";
import { SwitchRow } from "../components/SwitchRow";
import { REDUCE_TRANSPARENCY_KEY } from "../boot";
import { normalizeErrorText } from "../core/errors";
import { core } from "../core/requests";
import { documentRuntime } from "../core/runtime";
import { isMacPlatform } from "../lib/platform";
import { readStoredFlag, storeValue } from "../lib/stored";
import type { CoreConfig, HudSize } from "../core/types";
import { changeSetting, isConfig, type UpdateConfig } from "./settings_actions";
import { HUD_SIZE_OPTIONS } from "./settings_model";
import { useNotificationsGranted } from "./useNotificationsGranted";

const readReduceTransparency = () => readStoredFlag(REDUCE_TRANSPARENCY_KEY);

function writeReduceTransparency(on: boolean): void {
  const value = on ? "1" : "0";
  document.documentElement.setAttribute("data-reduce-transparency", value);
  storeValue(REDUCE_TRANSPARENCY_KEY, value);
}

function notificationsDescription(granted: boolean, mac: boolean): string {
  if (mac) {
    return granted
      ? "Show a macOS notification when results are copied because no input is focused."
      : "Turn on macOS notifications for clipboard copy alerts. If macOS already blocked them, enable notifications in System Settings for Orvix.";
  }
  return granted
    ? "Show a desktop notification when results are copied because no input is focused."
    : "Turn on desktop notifications for clipboard copy alerts.";
}

/** Launch at login: the switch moves at once and moves back when the change fails. */
function LaunchAtLoginRow({ config, update, mac }: { config: CoreConfig; update: UpdateConfig; mac: boolean }) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const change = (enabled: boolean) => {
    if (saving) return;
    const previous = config.launchAtLogin;
    setError(null);
    setSaving(true);
    update((current) => ({ ...current, launchAtLogin: enabled }));
    core.setLaunchAtLogin(enabled).then(
      (answer) => {
        if (isConfig(answer)) update(answer);
        setSaving(false);
      },
      (cause) => {
        update((current) => ({ ...current, launchAtLogin: previous }));
        setError(normalizeErrorText(cause, "Could not update Launch at login."));
        setSaving(false);
      },
    );
  };
  return (
    <SwitchRow
      title="Launch at login"
      description={
        error ?? (mac ? "Start Orvix automatically when you sign in (menu bar only)." : "Start Orvix automatically when you sign in.")
      }
      descriptionClassName={error ? "text-destructive" : undefined}
      checked={Boolean(config.launchAtLogin)}
      onCheckedChange={change}
      disabled={saving}
    />
  );
}

export interface AppGroupProps {
  config: CoreConfig;
  update: UpdateConfig;
}

/** Clipboard, notifications, the HUD's size, launch at login and transparency. */
export function AppGroup({ config, update }: AppGroupProps) {
  const notifications = useNotificationsGranted();
  const [reduceTransparency, setReduceTransparency] = useState(readReduceTransparency);
  // The login item works wherever the desktop shell runs the app (a launch agent on macOS, an
  // autostart entry on Linux).
  const showLaunchAtLogin = documentRuntime() === "desktop";
  const mac = isMacPlatform();
  return (
    <SettingsGroup title="App">
      <SwitchRow
        title="Keep transcript in clipboard"
        description="Keep the latest inserted dictation in clipboard."
        checked={Boolean(config.keepTranscriptInClipboard)}
        onCheckedChange={(enabled) =>
          changeSetting(update, { keepTranscriptInClipboard: enabled }, () => core.setKeepTranscriptInClipboard(enabled))
        }
      />
      <SwitchRow
        title="Copy to clipboard if no input is focused"
        description="When dictation finishes with no editable text field focused, keep the transcript in your clipboard instead."
        checked={Boolean(config.clipboardFallbackWhenNoInputFocused)}
        onCheckedChange={(enabled) =>
          changeSetting(update, { clipboardFallbackWhenNoInputFocused: enabled }, () =>
            core.setClipboardFallbackWhenNoInputFocused(enabled),
          )
        }
      />
      <SettingsRow
        title="Clipboard notifications"
        titleAccessory={
          notifications.granted ? (
            <StatusBadge variant="success">Allowed</StatusBadge>
          ) : (
            <StatusBadge variant="warning">Needs Access</StatusBadge>
          )
        }
        description={notificationsDescription(notifications.granted, mac)}
      >
        {!notifications.granted &&
          (({ titleId }) => (
            <Button variant="outline" size="sm" disabled={notifications.requesting} onClick={notifications.request} aria-describedby={titleId}>
              Enable Notifications
            </Button>
          ))}
      </SettingsRow>
      <SelectRow
        title="HUD size"
        description="Adjust the floating dictation HUD size."
        value={config.hudSize}
        options={HUD_SIZE_OPTIONS}
        width={160}
        onValueChange={(size) => changeSetting(update, { hudSize: size as HudSize }, () => core.setHudSize(size as HudSize))}
      />
      {showLaunchAtLogin && <LaunchAtLoginRow config={config} update={update} mac={mac} />}
      <SwitchRow
        title="Reduce transparency"
        description="Use more opaque panels and disable blur effects."
        checked={reduceTransparency}
        onCheckedChange={(on) => {
          setReduceTransparency(on);
          writeReduceTransparency(on);
        }}
      />
    </SettingsGroup>
  );
}
