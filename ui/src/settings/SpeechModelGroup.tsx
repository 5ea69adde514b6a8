import { useState } from "react";

import { Button } from "../components/Button";
import { PathText } from "../components/PathText";
import { SelectRow } from "../components/SelectRow";
import { SettingsGroup } from "../components/SettingsGroup";
import { SettingsRow } from "../components/SettingsRow";
import { openDialog, type OpenDialogOptions } from "../core/plugins";
import { core } from "../core/requests";
import type { CoreConfig } from "../core/types";
import { changeSetting, storeAnswer, type UpdateConfig } from "./settings_actions";
import {
  binaryDescription,
  currentModelId,
  customModelDescription,
  engineForModelId,
  ENGINE_LABELS,
  modelOptions,
  type Engine,
  type ModelLists,
} from "./settings_model";

export const DIALOG_UNAVAILABLE = "The file dialog is not available here.";

interface PathRowProps {
  title: string;
  description: string;
  managed: boolean;
  dialog: OpenDialogOptions;
  onChosen(path: string): Promise<unknown>;
  onClear(): Promise<unknown>;
  update: UpdateConfig;
}

/** A path the user picks in a file dialog, with its clear button; managed paths cannot change. */
function PathRow({ title, description, managed, dialog, onChosen, onClear, update }: PathRowProps) {
  const [dialogError, setDialogError] = useState<string | null>(null);
  const isPath = !managed && description !== "None" && description !== "Auto";
  const select = () => {
    setDialogError(null);
    openDialog(dialog).then(
      (path) => {
        if (path) storeAnswer(update, onChosen(path));
      },
      () => setDialogError(DIALOG_UNAVAILABLE),
    );
  };
  return (
    <SettingsRow
      title={title}
      description={
        <>
          {isPath ? (
            <PathText className="text-[11.5px]" path={description} data-path="" />
          ) : (
            <span data-path="">{description}</span>
          )}
          {dialogError && <span className="mt-0.5 block text-warning">{dialogError}</span>}
        </>
      }
    >
      {({ titleId }) => (
        <>
          <Button variant="outline" size="sm" disabled={managed} onClick={select} aria-describedby={titleId}>
            {managed ? "Managed by setup" : "Select…"}
          </Button>
          <Button variant="ghost" size="sm" disabled={managed} onClick={() => storeAnswer(update, onClear())} aria-describedby={titleId}>
            Clear
          </Button>
        </>
      )}
    </SettingsRow>
  );
}

export interface SpeechModelGroupProps {
  config: CoreConfig;
  lists: ModelLists;
  update: UpdateConfig;
}

/** The active model, and the custom model and binary of its engine. */
export function SpeechModelGroup({ config, lists, update }: SpeechModelGroupProps) {
  const current = currentModelId(config);
  const engine: Engine = engineForModelId(current);
  const label = ENGINE_LABELS[engine];
  const managed = engine === "qwen";
  const whisper = engine === "whisper";
  return (
    <SettingsGroup title="Speech Model">
      <SelectRow
        title="Model"
        description={`Active engine: ${label}`}
        value={current}
        options={modelOptions(lists, current)}
        width={260}
        onValueChange={(modelId) => changeSetting(update, { activeSttModelId: modelId }, () => core.setActiveSttModel(modelId))}
      />
      <PathRow
        title="Custom Model"
        description={customModelDescription(config, engine)}
        managed={managed}
        dialog={whisper ? { filters: [{ name: "Whisper Model", extensions: ["bin"] }] } : { directory: true }}
        onChosen={(path) => (whisper ? core.setWhisperModelPath(path) : core.setParakeetModelPath(path))}
        onClear={() => (whisper ? core.clearWhisperModelFile() : core.clearParakeetModelFile())}
        update={update}
      />
      <PathRow
        title={`${label} Binary`}
        description={binaryDescription(config, engine)}
        managed={managed}
        dialog={{}}
        onChosen={(path) => (whisper ? core.setWhisperBinaryPath(path) : core.setParakeetBinaryPath(path))}
        onClear={() => (whisper ? core.clearWhisperBinaryFile() : core.clearParakeetBinaryFile())}
        update={update}
      />
    </SettingsGroup>
  );
}
