import { ArrowRight, ChevronDown, Trash2 } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { PaneAccessory } from "../app/PaneContext";
import { Button } from "../components/Button";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { PaneBody } from "../components/PaneBody";
import { SelectRow } from "../components/SelectRow";
import { SettingsGroup } from "../components/SettingsGroup";
import { StatusBadge } from "../components/StatusBadge";
import { StatusPanel } from "../components/StatusPanel";
import { SwitchRow } from "../components/SwitchRow";
import { TextArea } from "../components/TextArea";
import { TextInput } from "../components/TextInput";
import { core } from "../core/requests";
import type { CoreConfig, DictionaryEntry } from "../core/types";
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
  sameEntries,
  trimEntries,
  validateDictionaryEntries,
} from "./dictionary_model";
import { dictionaryDraft } from "./dictionary_draft";

const PRESET_OPTIONS = [
  { id: "developer", label: "Developer" },
  { id: "off", label: "Off" },
] as const;

interface Row extends DictionaryEntry {
  rowId: number;
}

let nextRowId = 1;
const toRows = (entries: readonly DictionaryEntry[] | undefined): Row[] =>
  (entries ?? []).map((entry) => ({ from: entry.from ?? "", to: entry.to ?? "", rowId: nextRowId++ }));
const toEntries = (rows: readonly Row[]): DictionaryEntry[] => rows.map((row) => ({ from: row.from, to: row.to }));

type Focus = { rowId: number; field: "from" | "to" } | null;

/** The user's term replacements: the switch, the preset, the custom rows and a live preview. */
export function DictionaryPage() {
  const mounted = useMountedRef();
  const [config, setConfig] = useState<CoreConfig | null>(null);
  const [rows, setRows] = useState<Row[]>([]);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [sample, setSample] = useState(SAMPLE_TEXT);
  const [confirmClear, setConfirmClear] = useState(false);
  const [builtInOpen, setBuiltInOpen] = useState(true);
  const fields = useRef(new Map<string, HTMLInputElement>());
  const pendingFocus = useRef<Focus>(null);

  // Rows left unsaved (on this screen before, in an earlier page or run) come back as they were
  // typed, still unsaved; otherwise the saved entries.
  useEffect(() => {
    Promise.all([core.getConfig(), dictionaryDraft.load()]).then(
      ([next, draft]) => {
        if (!mounted.current || !isConfig(next)) return;
        setConfig(next);
        setRows(toRows(draft ?? next.dictionaryUserEntries));
      },
      () => undefined,
    );
  }, [mounted]);

  useLayoutEffect(() => {
    const focus = pendingFocus.current;
    if (!focus) return;
    pendingFocus.current = null;
    fields.current.get(`${focus.rowId}:${focus.field}`)?.focus();
  });

  const entries = useMemo(() => toEntries(rows), [rows]);
  // Unsaved is what differs from the saved entries: rows edited back to them are saved again.
  const saved = config ? (config.dictionaryUserEntries ?? []) : undefined;
  const dirty = saved !== undefined && !sameEntries(entries, saved);
  // Every change of the unsaved rows goes above the routes and to the core at once, so that no
  // way out of the screen loses it; rows back to the saved ones leave no draft.
  useEffect(() => {
    if (dirty) dictionaryDraft.set(entries);
    else if (saved !== undefined && dictionaryDraft.current()) dictionaryDraft.clear();
  }, [dirty, entries, saved]);
  const validation = useMemo(() => validateDictionaryEntries(entries), [entries]);
  const enabled = config?.dictionaryEnabled !== false;
  const preset = typeof config?.dictionaryPreset === "string" ? config.dictionaryPreset : "developer";
  const presetEntries = useMemo(() => config?.dictionaryDeveloperEntries ?? [], [config]);
  const presetKeys = useMemo(() => keySet(presetEntries), [presetEntries]);
  const customKeys = useMemo(() => keySet(entries), [entries]);
  const preview = useMemo(
    () => previewLabel(previewDictionary(sample, { enabled, preset, presetEntries, rows: entries })),
    [sample, enabled, preset, presetEntries, entries],
  );

  const edit = useCallback((change: (rows: Row[]) => Row[]) => {
    setRows(change);
    setSaveError(null);
  }, []);
  const addRow = () => {
    const row = { from: "", to: "", rowId: nextRowId++ };
    pendingFocus.current = { rowId: row.rowId, field: "from" };
    edit((current) => [...current, row]);
  };
  const setField = (rowId: number, field: "from" | "to", value: string) =>
    edit((current) => current.map((row) => (row.rowId === rowId ? { ...row, [field]: value } : row)));
  const removeRow = (rowId: number) => edit((current) => current.filter((row) => row.rowId !== rowId));

  const save = async () => {
    const trimmed = trimEntries(entries);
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
      dictionaryDraft.clear();
      if (!mounted.current) return;
      if (isConfig(next)) {
        setConfig(next);
        setRows(toRows(next.dictionaryUserEntries));
      } else {
        setConfig((current) => (current ? { ...current, dictionaryUserEntries: trimmed } : current));
        setRows(toRows(trimmed));
      }
    } catch {
      if (mounted.current) setSaveError("Failed to save dictionary entries.");
    } finally {
      if (mounted.current) setSaving(false);
    }
  };
  const revert = () => {
    dictionaryDraft.clear();
    setRows(toRows(config?.dictionaryUserEntries));
    setSaveError(null);
  };
  const changeSwitch = (on: boolean) => {
    setConfig((current) => (current ? { ...current, dictionaryEnabled: on } : current));
    core.setDictionaryEnabled(on).then((next) => isConfig(next) && mounted.current && setConfig(next), () => undefined);
  };
  const changePreset = (value: string) => {
    const chosen = value === "off" ? "off" : "developer";
    setConfig((current) => (current ? { ...current, dictionaryPreset: chosen } : current));
    core.setDictionaryPreset(chosen).then((next) => isConfig(next) && mounted.current && setConfig(next), () => undefined);
  };

  if (!config) {
    return (
      <section data-screen="dictionary" aria-label="Dictionary">
        <PaneBody>
          <StatusPanel group="Dictionary" title="Loading…" text="Waiting for config from the core." />
        </PaneBody>
      </section>
    );
  }

  const fieldRef = (rowId: number, field: "from" | "to") => (element: HTMLInputElement | null) => {
    const key = `${rowId}:${field}`;
    if (element) fields.current.set(key, element);
    else fields.current.delete(key);
  };
  const onHeardKey = (rowId: number) => (event: React.KeyboardEvent) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    fields.current.get(`${rowId}:to`)?.focus();
  };
  const onInsertKey = (last: boolean) => (event: React.KeyboardEvent) => {
    if (event.key !== "Enter" || !last) return;
    event.preventDefault();
    addRow();
  };
  const status = saving ? "Saving…" : dirty ? "Unsaved changes" : "Saved";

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
        <SettingsGroup title="Dictionary">
          <SwitchRow
            title="Enable dictionary"
            description="Apply term replacements before insertion."
            checked={enabled}
            onCheckedChange={changeSwitch}
          />
        </SettingsGroup>
        <SettingsGroup title="Preset">
          <SelectRow
            title="Preset"
            description="Built-in replacements for common developer terms. Custom entries override preset entries."
            value={preset}
            options={PRESET_OPTIONS}
            onValueChange={changePreset}
            width={260}
            disabled={!enabled}
          />
        </SettingsGroup>
        <SettingsGroup
          title="Custom Replacements"
          variant="panel"
          footer="Tip: Matching is case-insensitive and phrase-based (whole word/phrase)."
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
                {rows.map((row, index) => {
                  const overrides = presetKeys.has(normalizeDictionaryKey(row.from));
                  return (
                    <div key={row.rowId} className="flex items-start gap-2" data-dictionary-row="">
                      <div className="flex min-w-0 flex-1 flex-col gap-1">
                        <TextInput
                          ref={fieldRef(row.rowId, "from")}
                          monospace
                          value={row.from}
                          disabled={!enabled}
                          onChange={(event) => setField(row.rowId, "from", event.target.value)}
                          onKeyDown={onHeardKey(row.rowId)}
                          placeholder={'e.g. "varsel" or "git hub"'}
                          aria-label="Heard phrase"
                          className="w-full"
                        />
                        {overrides && (
                          <StatusBadge variant="warning" className="self-start">
                            Overrides preset
                          </StatusBadge>
                        )}
                      </div>
                      <ArrowRight className="mt-1.5 size-4 shrink-0 text-muted" aria-label="→" />
                      <TextInput
                        ref={fieldRef(row.rowId, "to")}
                        value={row.to}
                        disabled={!enabled}
                        onChange={(event) => setField(row.rowId, "to", event.target.value)}
                        onKeyDown={onInsertKey(index === rows.length - 1)}
                        placeholder={'e.g. "Vercel"'}
                        aria-label="Insert replacement"
                        className="min-w-0 flex-1"
                      />
                      <Button
                        variant="ghost"
                        size="icon"
                        disabled={!enabled}
                        onClick={() => removeRow(row.rowId)}
                        aria-label="Remove replacement"
                        title="Remove"
                        className="text-muted hover:text-destructive"
                      >
                        <Trash2 aria-hidden />
                      </Button>
                    </div>
                  );
                })}
              </div>
            )}
          </div>
        </SettingsGroup>
        <SettingsGroup
          title="Try It"
          variant="panel"
          footer="Preview shows dictionary replacements only. Cleanup rules (punctuation/grammar/etc) are applied later."
        >
          <div className="flex flex-col gap-3">
            <TextArea
              value={sample}
              onChange={(event) => setSample(event.target.value)}
              placeholder="Type a sample transcript here…"
              aria-label="Preview input"
              rows={3}
            />
            <div className="rounded-control border border-hairline bg-panel-muted px-3 py-2">
              <div className="text-[11px] font-semibold uppercase tracking-[0.04em] text-muted">Output</div>
              <p className="mt-1 whitespace-pre-wrap break-words text-[13px]" data-dictionary-preview="">
                {preview}
              </p>
            </div>
          </div>
        </SettingsGroup>
        {config.devToolsEnabled === true && (
          <SettingsGroup title="Built-in Developer List" variant="panel">
            <button
              type="button"
              className="flex w-full items-center justify-between gap-2 text-left"
              aria-expanded={builtInOpen}
              onClick={() => setBuiltInOpen((open) => !open)}
            >
              <span className="text-[13px] font-semibold">Developer preset</span>
              <span className="flex items-center gap-2 text-[12px] text-muted">
                {presetEntries.length} entry(s)
                <ChevronDown className={cn("size-3.5 transition-transform", builtInOpen && "rotate-180")} aria-hidden />
              </span>
            </button>
            {builtInOpen && (
              <div className="mt-3 flex flex-col divide-y divide-hairline" data-dictionary-builtin="">
                {presetEntries.length === 0 ? (
                  <p className="text-[12.5px] text-muted">No built-in entries.</p>
                ) : (
                  presetEntries.map((entry) => (
                    <div key={entry.from} className="flex items-center gap-2 py-1.5 text-[12.5px]">
                      <span className="max-w-[45%] truncate font-mono text-[12px]">{entry.from}</span>
                      {customKeys.has(normalizeDictionaryKey(entry.from)) && (
                        <StatusBadge variant="outline">Overridden</StatusBadge>
                      )}
                      <ArrowRight className="size-3.5 shrink-0 text-muted" aria-label="→" />
                      <span className="min-w-0 truncate">{entry.to}</span>
                    </div>
                  ))
                )}
              </div>
            )}
          </SettingsGroup>
        )}
      </PaneBody>
      <ConfirmDialog
        open={confirmClear}
        onOpenChange={setConfirmClear}
        title="Clear all custom dictionary entries? This cannot be undone."
        confirmLabel="Clear"
        onConfirm={() => {
          setConfirmClear(false);
          edit(() => []);
        }}
      />
    </section>
  );
}
