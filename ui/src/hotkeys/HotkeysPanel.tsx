import { useEffect, useRef, useState } from "react";

import { Button } from "../components/Button";
import { SettingsGroup } from "../components/SettingsGroup";
import { SettingsRow } from "../components/SettingsRow";
import { StatusBadge } from "../components/StatusBadge";
import { SwitchRow } from "../components/SwitchRow";
import { core } from "../core/requests";
import type { CoreConfig, HotkeyAction, HotkeySetting } from "../core/types";
import { useConfig } from "../hooks/useConfig";
import { deferred, useDeferred } from "../lib/deferred";
import { bindingsEqual, otherAction } from "./capture_state";
import { PressableShortcut } from "./PressableShortcut";
import { cannotPressText, RECORD_HOTKEY_EVENT, shortcutView, type PressableSetting } from "./pressable";
import { useHotkeyCapture } from "./useHotkeyCapture";

// The recorder's dialog (and the dialog code under it) is needed only once the user records.
const captureDialog = deferred(() => import("./HotkeyCaptureDialog").then((m) => m.HotkeyCaptureDialog));

/** Loads the recorder dialog's code (once). */
export const loadHotkeyCaptureDialog = () => captureDialog.load();

const GROUPS: ReadonlyArray<{ action: HotkeyAction; group: string; switchTitle: string; switchDescription: string }> = [
  {
    action: "hold",
    group: "Hold-to-talk",
    switchTitle: "Enable hold-to-talk",
    switchDescription: "Start dictation while holding the shortcut.",
  },
  {
    action: "toggle",
    group: "Toggle dictation",
    switchTitle: "Enable toggle",
    switchDescription: "Start and stop dictation using the shortcut.",
  },
];

function storeIfConfig(setConfig: (config: CoreConfig) => void, request: Promise<CoreConfig>) {
  request.then(
    (config) => {
      if (config && typeof config === "object") setConfig(config);
    },
    () => undefined,
  );
}

/**
 * A recording asked for from elsewhere (the wizard's last step): remembered until the panel has
 * its configuration, then the recorder opens for that action with its group in view.
 */
function useRecordingRequests(ready: boolean, open: (action: HotkeyAction) => void) {
  const [requested, setRequested] = useState<HotkeyAction | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onRequest = (event: Event) => {
      const action = (event as CustomEvent<{ action?: unknown }>).detail?.action;
      if (action === "hold" || action === "toggle") setRequested(action);
    };
    window.addEventListener(RECORD_HOTKEY_EVENT, onRequest);
    return () => window.removeEventListener(RECORD_HOTKEY_EVENT, onRequest);
  }, []);
  useEffect(() => {
    if (!ready || !requested) return;
    setRequested(null);
    panel.current?.querySelector(`[data-hotkey-action="${requested}"]`)?.scrollIntoView?.({ block: "center" });
    open(requested);
  }, [ready, requested, open]);
  return panel;
}

/** The two dictation shortcuts: on or off, back to default, or recorded anew. */
export function HotkeysPanel() {
  const { config, setConfig } = useConfig();
  const capture = useHotkeyCapture(setConfig);
  // Loaded after the panel's first paint, so it is there by the time anyone records.
  const HotkeyCaptureDialog = useDeferred(captureDialog);
  const hotkeys = config?.hotkeys;
  const panel = useRecordingRequests(Boolean(config && hotkeys?.hold && hotkeys?.toggle), capture.open);
  if (!config || !hotkeys?.hold || !hotkeys?.toggle) {
    return (
      <SettingsGroup title="Hotkeys">
        <SettingsRow title="Loading…" description="Waiting for config from the core." />
      </SettingsGroup>
    );
  }
  const shared = bindingsEqual(hotkeys.hold.binding, hotkeys.toggle.binding);
  const setEnabled = (action: HotkeyAction, enabled: boolean) => {
    setConfig((current) =>
      current ? { ...current, hotkeys: { ...current.hotkeys, [action]: { ...current.hotkeys[action], enabled } } } : current,
    );
    storeIfConfig(setConfig, core.setHotkeyEnabled(action, enabled));
  };
  const captureAction = capture.state?.action;
  const captureView = captureAction ? shortcutView(hotkeys[captureAction] as PressableSetting) : null;
  return (
    <div ref={panel} className="flex flex-col gap-6" data-hotkeys-panel="">
      {GROUPS.map(({ action, group, switchTitle, switchDescription }) => {
        const setting: HotkeySetting = hotkeys[action];
        const view = shortcutView(setting as PressableSetting);
        const unpressable = view.kind === "unpressable";
        return (
          <SettingsGroup key={action} title={group} data-hotkey-action={action}>
            <SwitchRow
              title={switchTitle}
              description={switchDescription}
              checked={Boolean(setting.enabled)}
              onCheckedChange={(enabled) => setEnabled(action, enabled)}
            />
            <SettingsRow
              title="Shortcut"
              titleAccessory={shared ? <StatusBadge variant="secondary">Shared shortcut</StatusBadge> : undefined}
              description={
                <span className="flex flex-col gap-1.5 pt-1">
                  <PressableShortcut view={view} emptyLabel={setting.enabled ? "Unassigned" : "Disabled"} />
                  {shared && <span>Tap: Toggle dictation. Hold: Hold-to-talk.</span>}
                </span>
              }
            >
              {({ titleId }) => (
                <>
                  {/* A shortcut this keyboard cannot press asks for another one. */}
                  <Button
                    variant={unpressable ? "default" : "outline"}
                    size="sm"
                    onClick={() => capture.open(action)}
                    aria-label={unpressable ? `Record another ${group} shortcut` : `Change ${group} shortcut`}
                    aria-describedby={titleId}
                  >
                    {unpressable ? "Record Another…" : "Change…"}
                  </Button>
                  <Button
                    variant="ghost"
                    size="sm"
                    onClick={() => storeIfConfig(setConfig, core.setDefaultHotkeyBinding(action))}
                    aria-label={`Set default ${group} shortcut`}
                    aria-describedby={titleId}
                  >
                    Set default
                  </Button>
                </>
              )}
            </SettingsRow>
          </SettingsGroup>
        );
      })}
      {HotkeyCaptureDialog && (
        <HotkeyCaptureDialog
          state={capture.state}
          currentBinding={captureView?.kind === "keys" ? captureView.binding : null}
          currentEmptyLabel={captureView?.kind === "unpressable" ? captureView.stored : undefined}
          currentNote={captureView?.kind === "unpressable" ? `${cannotPressText(captureView.stored)} Press another combination.` : null}
          otherBinding={captureAction ? hotkeys[otherAction(captureAction)].binding : null}
          onRecord={capture.start}
          onSave={capture.save}
          onClose={capture.close}
        />
      )}
    </div>
  );
}
