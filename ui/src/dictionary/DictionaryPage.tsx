import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import { PaneAccessory } from "../app/PaneContext";
import { Button } from "../components/Button";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { PaneBody } from "../components/PaneBody";
import { SettingsGroup } from "../components/SettingsGroup";
import { StatusPanel } from "../components/StatusPanel";
import { core } from "../core/requests";
import type { CoreConfig, DraftRow } from "../core/types";
import { useMountedRef } from "../hooks/useMountedRef";
import { cn } from "../lib/cn";
import { isConfig } from "../settings/settings_actions";
import {
  customCountLabel,
  keySet,
  normalizeDictionaryKey,
  previewDictionary,
  previewLabel,
  SAMPLE_TEXT,
  trimEntries,
  validateDictionaryEntries,
} from "./dictionary_model";
import { dictionaryDraft } from "./dictionary_draft";
import { BuiltInList } from "./BuiltInList";
import { DictionaryPreview } from "./DictionaryPreview";
import { type RowActions, type RowField } from "./DictionaryRow";
import { blocksOf, RowBlock } from "./RowBlock";
import { DictionarySwitches } from "./DictionarySwitches";

type Focus = { id: string; field: RowField } | null;

const NOTICE_SAVED_CHANGED =
  "The saved entries changed after these changes were made. Your changes are shown applied to the entries saved now: Save keeps the entries added meanwhile.";
const NOTICE_NOT_KEPT =
  "Some of what was typed could not be kept as a draft (it holds at most 500 rows, each text at most 1024 bytes): a reload or a restart would show this screen without it.";
const NOTICE_REVERTED = "The unsaved changes were reverted in another window.";

/** The user's term replacements: the switch, the preset, the custom rows and a live preview. */
export function DictionaryPage() {
  const mounted = useMountedRef();
  const [config, setConfig] = useState<CoreConfig | null>(null);
  const draft = useSyncExternalStore(dictionaryDraft.subscribe, dictionaryDraft.view);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [sample, setSample] = useState(SAMPLE_TEXT);
  const [confirmClear, setConfirmClear] = useState(false);
  const fields = useRef(new Map<string, HTMLInputElement>());
  const pendingFocus = useRef<Focus>(null);

  // Rows left unsaved (on this screen before, in another page, an earlier page or run) come back
  // as they were typed, still unsaved; otherwise the saved entries.
  useEffect(() => {
    core.getConfig().then(
      async (next) => {
        if (!mounted.current || !isConfig(next)) return;
        await dictionaryDraft.open(next);
        if (mounted.current) setConfig(next);
      },
      () => undefined,
    );
  }, [mounted]);

  useLayoutEffect(() => {
    const focus = pendingFocus.current;
    if (!focus) return;
    pendingFocus.current = null;
    fields.current.get(`${focus.id}:${focus.field}`)?.focus();
  });

  const rows = draft.rows;
  const ready = config !== null && draft.loaded;
  const dirty = ready && draft.dirty;
  const validation = useMemo(() => validateDictionaryEntries(rows), [rows]);
  const enabled = config?.dictionaryEnabled !== false;
  const preset = typeof config?.dictionaryPreset === "string" ? config.dictionaryPreset : "developer";
  const presetEntries = useMemo(() => config?.dictionaryDeveloperEntries ?? [], [config]);
  const presetKeys = useMemo(() => keySet(presetEntries), [presetEntries]);
  // The preview and the built-in list's markers follow the keys a moment later, so that a key's
  // frame does not wait for the whole list's replacements.
  const settledRows = useDeferredValue(rows);
  const customKeys = useMemo(() => keySet(settledRows), [settledRows]);
  const preview = useMemo(
    () => previewLabel(previewDictionary(sample, { enabled, preset, presetEntries, rows: settledRows })),
    [sample, enabled, preset, presetEntries, settledRows],
  );

  // Each row's key is worked out once per text it holds, not for every row on every key.
  const overrides = useMemo(() => {
    const known = new WeakMap<DraftRow, boolean>();
    return (row: DraftRow) => {
      let found = known.get(row);
      if (found === undefined) known.set(row, (found = presetKeys.has(normalizeDictionaryKey(row.from))));
      return found;
    };
  }, [presetKeys]);
  const addRow = useCallback(() => {
    pendingFocus.current = { id: dictionaryDraft.addRow(), field: "from" };
    setSaveError(null);
  }, []);
  // One set of row actions for the screen's life, so that rows not typed into are not drawn again.
  const actions = useMemo<RowActions>(
    () => ({
      setField(id, field, value) {
        dictionaryDraft.setField(id, field, value);
        setSaveError(null);
      },
      remove(id) {
        dictionaryDraft.removeRow(id);
        setSaveError(null);
      },
      enter(id, field, last) {
        if (field === "from") fields.current.get(`${id}:to`)?.focus();
        else if (last) addRow();
      },
      register(id, field, element) {
        const key = `${id}:${field}`;
        if (element) fields.current.set(key, element);
        else fields.current.delete(key);
      },
    }),
    [addRow],
  );

  const save = async () => {
    const trimmed = trimEntries(rows);
    const problem = validateDictionaryEntries(trimmed);
    if (problem) {
      setSaveError(problem);
      return;
    }
    setSaving(true);
    setSaveError(null);
    try {
      const next = await core.setDictionaryUserEntries(trimmed);
      // Saved, even when the screen was left meanwhile.
      dictionaryDraft.saved(isConfig(next) ? (next.dictionaryUserEntries ?? []) : trimmed);
      if (!mounted.current) return;
      if (isConfig(next)) setConfig(next);
      else setConfig((current) => (current ? { ...current, dictionaryUserEntries: trimmed } : current));
    } catch {
      if (mounted.current) setSaveError("Failed to save dictionary entries.");
    } finally {
      if (mounted.current) setSaving(false);
    }
  };
  const revert = () => {
    dictionaryDraft.revert();
    setSaveError(null);
  };
  const changeSwitch = useCallback(
    (on: boolean) => {
      setConfig((current) => (current ? { ...current, dictionaryEnabled: on } : current));
      core.setDictionaryEnabled(on).then((next) => isConfig(next) && mounted.current && setConfig(next), () => undefined);
    },
    [mounted],
  );
  const changePreset = useCallback(
    (value: string) => {
      const chosen = value === "off" ? "off" : "developer";
      setConfig((current) => (current ? { ...current, dictionaryPreset: chosen } : current));
      core.setDictionaryPreset(chosen).then((next) => isConfig(next) && mounted.current && setConfig(next), () => undefined);
    },
    [mounted],
  );

  if (!config || !ready) {
    return (
      <section data-screen="dictionary" aria-label="Dictionary">
        <PaneBody>
          <StatusPanel group="Dictionary" title="Loading…" text="Waiting for config from the core." />
        </PaneBody>
      </section>
    );
  }

  const status = saving ? "Saving…" : dirty ? "Unsaved changes" : "Saved";
  const notices = [
    draft.savedChanged && NOTICE_SAVED_CHANGED,
    draft.notKept && NOTICE_NOT_KEPT,
    draft.writeError && `The draft could not be kept on disk: ${draft.writeError}`,
    draft.revertedElsewhere && NOTICE_REVERTED,
  ].filter((notice): notice is string => typeof notice === "string");

  return (
    <section data-screen="dictionary" aria-label="Dictionary">
      <PaneAccessory>
        <span className={cn("text-[12px]", dirty && !saving ? "text-warning" : "text-muted")} role="status" data-dictionary-status="">
          {status}
        </span>
        <Button variant="outline" disabled={!dirty || saving} onClick={revert}>
          Revert
        </Button>
        <Button disabled={!dirty || validation !== null || saving} onClick={() => void save()}>
          Save
        </Button>
      </PaneAccessory>
      <PaneBody>
        <DictionarySwitches
          enabled={enabled}
          preset={preset}
          onEnabledChange={changeSwitch}
          onPresetChange={changePreset}
        />
        <SettingsGroup
          title="Custom Replacements"
          variant="panel"
          footer="Tip: Matching is case-insensitive and phrase-based (whole word/phrase)."
          plain
          data-dictionary-custom=""
        >
          <div className="flex flex-col gap-3">
            <div className="flex items-center justify-between gap-3">
              <span className="text-[12.5px] text-muted" data-dictionary-count="">
                {customCountLabel(rows.length)}
              </span>
              <div className="flex items-center gap-2">
                <Button variant="outline" size="sm" disabled={!enabled} onClick={addRow}>
                  Add replacement
                </Button>
                <Button
                  variant="destructive"
                  size="sm"
                  disabled={!enabled || rows.length === 0}
                  onClick={() => setConfirmClear(true)}
                >
                  Clear custom…
                </Button>
              </div>
            </div>
            {notices.length > 0 && (
              <div className="flex flex-col gap-1 rounded-control border border-warning/30 bg-warning-soft px-3 py-2 text-[12px] text-warning" role="status" data-dictionary-notice="">
                {notices.map((notice) => (
                  <p key={notice}>{notice}</p>
                ))}
              </div>
            )}
            {(saveError || validation) && (
              <div className="flex flex-col gap-0.5 text-[12px] text-destructive" role="alert" data-dictionary-error="">
                {saveError && <p>{saveError}</p>}
                {validation && validation !== saveError && <p>{validation}</p>}
              </div>
            )}
            {rows.length === 0 ? (
              <p className="text-[12.5px] text-muted">
                Add replacements for product names, libraries, internal jargon, or common misrecognitions.
              </p>
            ) : (
              <div className="flex flex-col gap-2" data-dictionary-rows="">
                {blocksOf(rows).map((block, at) => (
                  <RowBlock
                    key={at}
                    rows={block}
                    lastId={rows[rows.length - 1].id}
                    overrides={overrides}
                    enabled={enabled}
                    actions={actions}
                  />
                ))}
              </div>
            )}
          </div>
        </SettingsGroup>
        <DictionaryPreview sample={sample} output={preview} onSampleChange={setSample} />
        {config.devToolsEnabled === true && <BuiltInList entries={presetEntries} customKeys={customKeys} />}
      </PaneBody>
      <ConfirmDialog
        open={confirmClear}
        onOpenChange={setConfirmClear}
        title="Clear all custom dictionary entries? This cannot be undone."
        confirmLabel="Clear"
        onConfirm={() => {
          setConfirmClear(false);
          dictionaryDraft.clearRows();
          setSaveError(null);
        }}
      />
    </section>
  );
}
