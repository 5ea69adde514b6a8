import { useEffect, useRef } from "react";
import { useSearchParams } from "react-router-dom";

import { PaneBody } from "../components/PaneBody";
import { SettingsGroup } from "../components/SettingsGroup";
import { SwitchRow } from "../components/SwitchRow";
import { core } from "../core/requests";
import { HotkeysPanel } from "../hotkeys/HotkeysPanel";
import { AiCorrectionGroup } from "./AiCorrectionGroup";
import { AppGroup } from "./AppGroup";
import { AudioGroup } from "./AudioGroup";
import { CleanupGroup } from "./CleanupGroup";
import { ConfigStatusPanel } from "./ConfigStatusPanel";
import { changeSetting } from "./settings_actions";
import { currentModelId, engineForModelId } from "./settings_model";
import { SpeechModelGroup } from "./SpeechModelGroup";
import { UpdatesGroup } from "./UpdatesGroup";
import { useAgentAccount } from "./useAgentAccount";
import { useSettingsConfig } from "./useSettingsConfig";
import { useSettingsLists } from "./useSettingsLists";

/** Scrolls to the hotkeys panel once per arrival at "?section=hotkeys", once there is something to show. */
function useHotkeysSection(ready: boolean) {
  const [params] = useSearchParams();
  const wanted = (params.get("section") ?? "").trim().toLowerCase() === "hotkeys";
  const target = useRef<HTMLElement>(null);
  const armed = useRef(true);
  useEffect(() => {
    if (!wanted) {
      armed.current = true;
      return;
    }
    if (!ready || !armed.current) return;
    armed.current = false;
    const frame = requestAnimationFrame(() => target.current?.scrollIntoView({ behavior: "smooth", block: "start" }));
    return () => cancelAnimationFrame(frame);
  }, [wanted, ready]);
  return target;
}

/** The app's preferences; the default screen of the main window. */
export function SettingsPage() {
  const settings = useSettingsConfig();
  const lists = useSettingsLists();
  const account = useAgentAccount(settings.retryCount);
  const { config, update } = settings;
  const hotkeys = useHotkeysSection(config !== null);

  if (!config) {
    return (
      <section data-screen="settings" aria-label="Settings">
        <PaneBody>
          <ConfigStatusPanel error={settings.error} onRetry={settings.retryNow} />
        </PaneBody>
      </section>
    );
  }
  const qwen = engineForModelId(currentModelId(config)) === "qwen";
  return (
    <section data-screen="settings" aria-label="Settings">
      <PaneBody>
        <UpdatesGroup config={config} />
        <SpeechModelGroup config={config} lists={lists} update={update} />
        <AudioGroup config={config} devices={lists.devices} update={update} />
        <section ref={hotkeys} data-section="hotkeys" aria-label="Hotkeys" className="scroll-mt-4">
          <HotkeysPanel />
        </section>
        <AppGroup config={config} update={update} />
        <CleanupGroup config={config} update={update} />
        <AiCorrectionGroup config={config} update={update} account={account} />
        {qwen && (
          <SettingsGroup title="Experimental">
            <SwitchRow
              title="Always Armed"
              description="Keeps dictation ready to start faster, especially after idle. May use more battery and occasionally conflict with other audio apps."
              checked={Boolean(config.qwenAlwaysArmedCapture)}
              onCheckedChange={(on) =>
                changeSetting(update, { qwenAlwaysArmedCapture: on }, () => core.setQwenAlwaysArmedCapture(on))
              }
            />
          </SettingsGroup>
        )}
      </PaneBody>
    </section>
  );
}
