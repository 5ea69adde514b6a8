import { History as HistoryIcon } from "lucide-react";
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";

import { Button } from "../components/Button";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { EmptyState } from "../components/EmptyState";
import { PaneBody } from "../components/PaneBody";
import { SelectRow } from "../components/SelectRow";
import { SettingsGroup } from "../components/SettingsGroup";
import { SettingsRow } from "../components/SettingsRow";
import { StatusPanel } from "../components/StatusPanel";
import { SwitchRow } from "../components/SwitchRow";
import { TextInput } from "../components/TextInput";
import { VirtualList } from "../components/VirtualList";
import { core } from "../core/requests";
import type { CoreConfig, HistoryItem, HistoryPayload } from "../core/types";
import { useMountedRef } from "../hooks/useMountedRef";
import { isConfig } from "../settings/settings_actions";
import { HistoryCard } from "./HistoryCard";
import {
  countLabel,
  filterHistory,
  historyEnabled,
  RETENTION_OPTIONS,
  retentionChoice,
  retentionDays,
} from "./history_model";

const CLEAR_QUESTION = "Clear all transcription history? This cannot be undone.";
const itemKey = (item: HistoryItem) => item.id;

/** Stored dictations: search, keeping and auto-delete, and per-entry copy and delete. */
export function HistoryPage() {
  const mounted = useMountedRef();
  const [items, setItems] = useState<readonly HistoryItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [config, setConfig] = useState<CoreConfig | null>(null);
  const [retention, setRetention] = useState("off");
  const [search, setSearch] = useState("");
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [confirmClear, setConfirmClear] = useState(false);
  const query = useDeferredValue(search);

  const showEntries = useCallback(
    (payload: HistoryPayload | undefined) => {
      if (mounted.current && Array.isArray(payload?.items)) setItems(payload.items);
    },
    [mounted],
  );

  const loadEntries = useCallback(async () => {
    setLoading(true);
    try {
      showEntries(await core.getTranscriptionHistory());
    } catch {
      // The previous entries stay.
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [mounted, showEntries]);

  const storeConfig = useCallback((next: unknown) => {
    if (!isConfig(next) || !mounted.current) return;
    setConfig(next);
    setRetention(retentionChoice(next));
  }, [mounted]);

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    // Both asked at once (the list is the long one), and shown together, so the switches are
    // right in the first render of the entries.
    void (async () => {
      const [config, entries] = await Promise.allSettled([core.getConfig(), core.getTranscriptionHistory()]);
      // Without the configuration the screen still works; without the list it stays empty.
      if (config.status === "fulfilled") storeConfig(config.value);
      if (entries.status === "fulfilled") showEntries(entries.value);
      if (mounted.current) setLoading(false);
    })();
  }, [mounted, showEntries, storeConfig]);

  // Expanded entries stay expanded while they exist.
  useEffect(() => {
    setExpanded((current) => {
      if (current.size === 0) return current;
      const ids = new Set(items.map((item) => item.id));
      const kept = new Set([...current].filter((id) => ids.has(id)));
      return kept.size === current.size ? current : kept;
    });
  }, [items]);

  const shown = useMemo(() => filterHistory(items, query), [items, query]);
  const enabled = historyEnabled(config);

  const changeEnabled = (on: boolean) => {
    setConfig((current) => (current ? { ...current, historyEnabled: on } : current));
    core.setHistoryEnabled(on).then(
      (next) => {
        storeConfig(next);
        void loadEntries();
      },
      () => undefined,
    );
  };
  const changeRetention = (choice: string) => {
    setRetention(choice);
    core.setHistoryRetentionDays(retentionDays(choice)).then(
      (next) => {
        storeConfig(next);
        void loadEntries();
      },
      () => undefined,
    );
  };
  const clearAll = () => {
    setConfirmClear(false);
    core.clearTranscriptionHistory().then(
      () => loadEntries(),
      () => loadEntries(),
    );
  };
  const onToggle = useCallback((id: string) => {
    setExpanded((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);
  const onCopy = useCallback((item: HistoryItem) => {
    core.copyText(item.insertedText).catch(() => navigator.clipboard?.writeText(item.insertedText).catch(() => undefined));
  }, []);
  const onDelete = useCallback(
    (id: string) => {
      core.deleteTranscriptionHistoryItem(id).then(
        () => loadEntries(),
        () => loadEntries(),
      );
    },
    [loadEntries],
  );

  if (loading) {
    return (
      <section data-screen="history" aria-label="History">
        <PaneBody>
          <StatusPanel group="History" title="Loading…" text="Fetching entries from the core." />
        </PaneBody>
      </section>
    );
  }

  return (
    <section data-screen="history" aria-label="History">
      <PaneBody>
        <SettingsGroup title="Controls">
          <SettingsRow title="Search" description="Filter by text, engine, or app.">
            <TextInput
              type="search"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              placeholder="Search…"
              aria-label="Search history"
              style={{ width: 260 }}
            />
          </SettingsRow>
          <SwitchRow
            title="Save transcription history"
            description="Store inserted text locally so you can view it later."
            checked={enabled}
            onCheckedChange={changeEnabled}
          />
          <SelectRow
            title="Auto-delete"
            description="Optionally remove old entries automatically."
            value={retention}
            options={RETENTION_OPTIONS}
            onValueChange={changeRetention}
            width={260}
            disabled={!enabled}
          />
          <SettingsRow title="Clear all" description="Delete all stored entries.">
            <Button variant="destructive" size="sm" disabled={items.length === 0} onClick={() => setConfirmClear(true)}>
              Clear…
            </Button>
          </SettingsRow>
        </SettingsGroup>

        <section className="flex flex-col gap-1.5" aria-label="Entries" data-history-entries="">
          <div className="flex min-h-5 items-end justify-between gap-3 px-1">
            <h2 className="text-[12px] font-semibold tracking-[0.01em] text-muted">Entries</h2>
          </div>
          {shown.length === 0 ? (
            <div className="surface-group rounded-card border border-border">
              {items.length > 0 ? (
                <EmptyState
                  icon={HistoryIcon}
                  title="No matching transcriptions"
                  text={`Nothing matches “${query.trim()}”. Try another word, an engine or an app.`}
                />
              ) : (
                <EmptyState
                  icon={HistoryIcon}
                  title="No transcriptions yet"
                  text="Use a hotkey or the tray menu to dictate. Entries will appear here."
                />
              )}
            </div>
          ) : (
            <VirtualList
              items={shown}
              itemKey={itemKey}
              estimate={132}
              gap={10}
              aria-label="History entries"
              renderItem={(item) => (
                <HistoryCard
                  item={item}
                  expanded={expanded.has(item.id)}
                  onToggle={onToggle}
                  onCopy={onCopy}
                  onDelete={onDelete}
                />
              )}
            />
          )}
          <p className="px-1 text-[11.5px] leading-snug text-muted" data-history-count="">{countLabel(shown.length)}</p>
        </section>
      </PaneBody>
      <ConfirmDialog
        open={confirmClear}
        onOpenChange={setConfirmClear}
        title={CLEAR_QUESTION}
        confirmLabel="Clear"
        onConfirm={clearAll}
      />
    </section>
  );
}
