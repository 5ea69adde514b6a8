// Development only (the route exists in `npm run dev` alone): every shared building block on one
// page, to check the look in dark and light.
import { Plus, RefreshCw, Trash2 } from "lucide-react";
import { useState } from "react";

import { PaneAccessory } from "../app/PaneContext";
import { BindingKeycaps } from "../components/BindingKeycaps";
import { Button } from "../components/Button";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Dialog } from "../components/Dialog";
import { EmptyState } from "../components/EmptyState";
import { PaneBody } from "../components/PaneBody";
import { ProgressBar } from "../components/ProgressBar";
import { SelectRow } from "../components/SelectRow";
import { SettingsGroup } from "../components/SettingsGroup";
import { SettingsRow } from "../components/SettingsRow";
import { StatusBadge } from "../components/StatusBadge";
import { SwitchRow } from "../components/SwitchRow";
import { TextInput } from "../components/TextInput";

const SIZES = [
  { id: "small", label: "Small" },
  { id: "medium", label: "Medium" },
  { id: "large", label: "Large" },
];

export function ComponentGallery() {
  const [cleanup, setCleanup] = useState(true);
  const [grammar, setGrammar] = useState(false);
  const [size, setSize] = useState("medium");
  const [dialog, setDialog] = useState(false);
  const [confirm, setConfirm] = useState(false);
  return (
    <PaneBody data-screen="gallery">
      <PaneAccessory>
        <StatusBadge variant="outline">idle</StatusBadge>
        <Button variant="outline" size="sm">
          <RefreshCw aria-hidden />
          Refresh
        </Button>
      </PaneAccessory>
      <SettingsGroup title="App" footer="Changes apply at once.">
        <SwitchRow
          title="Enable text cleanup"
          description="Clean the final transcript before it is inserted."
          checked={cleanup}
          onCheckedChange={setCleanup}
        />
        <SwitchRow
          title="Grammar & spelling"
          description="Correct English and Korean text."
          checked={grammar}
          onCheckedChange={setGrammar}
          disabled={!cleanup}
        />
        <SelectRow
          title="HUD size"
          description="Adjust the floating dictation HUD size."
          value={size}
          options={SIZES}
          onValueChange={setSize}
          width={160}
        />
        <SettingsRow
          title="Custom Model"
          description={<span className="font-mono text-[11.5px]">~/Models/ggml-large-v3-turbo.bin</span>}
        >
          <Button variant="outline">Select…</Button>
          <Button variant="ghost">Clear</Button>
        </SettingsRow>
        <SettingsRow title="Search" description="Filter by text, engine, or app.">
          <TextInput placeholder="Search…" aria-label="Search history" style={{ width: 260 }} />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup title="Hotkeys">
        <SettingsRow
          title="Shortcut"
          titleAccessory={<StatusBadge variant="secondary">Shared shortcut</StatusBadge>}
          description={
            <BindingKeycaps
              binding={{ key: "Space", modifiers: { ctrl: true, shift: false, alt: true, meta: false, fn_key: false } }}
            />
          }
        >
          <Button variant="outline">Change…</Button>
          <Button variant="ghost">Set default</Button>
        </SettingsRow>
        <SettingsRow title="Toggle dictation" description={<BindingKeycaps binding={null} />} />
      </SettingsGroup>

      <SettingsGroup title="Badges and buttons" variant="panel">
        <div className="flex flex-wrap items-center gap-2">
          {(["default", "secondary", "destructive", "success", "warning", "outline", "ghost", "link"] as const).map((v) => (
            <StatusBadge key={v} variant={v}>
              {v}
            </StatusBadge>
          ))}
        </div>
        <div className="mt-3 flex flex-wrap items-center gap-2">
          <Button onClick={() => setDialog(true)}>Open dialog</Button>
          <Button variant="secondary">Secondary</Button>
          <Button variant="outline">
            <Plus aria-hidden />
            Add replacement
          </Button>
          <Button variant="ghost">Ghost</Button>
          <Button variant="destructive" onClick={() => setConfirm(true)}>
            <Trash2 aria-hidden />
            Clear…
          </Button>
          <Button variant="link">Reveal</Button>
          <Button disabled>Disabled</Button>
        </div>
        <div className="mt-4 flex flex-col gap-2">
          <ProgressBar value={62} aria-label="Download" />
          <ProgressBar value={30} height={6} aria-label="Setup" />
        </div>
      </SettingsGroup>

      <SettingsGroup title="Entries" footer="0 item(s)">
        <EmptyState
          title="No transcriptions yet"
          text="Use a hotkey or the tray menu to dictate. Entries will appear here."
        />
      </SettingsGroup>

      <Dialog
        open={dialog}
        onOpenChange={setDialog}
        title="Change shortcut"
        description="Press the keys you want to use."
        footer={
          <>
            <Button variant="outline" onClick={() => setDialog(false)}>
              Cancel
            </Button>
            <Button onClick={() => setDialog(false)}>Save</Button>
          </>
        }
      >
        <div className="flex h-14 items-center rounded-[10px] border border-brand px-3 shadow-[0_0_0_3px_var(--brand-soft)]">
          <BindingKeycaps
            size="regular"
            binding={{ key: "KeyD", modifiers: { ctrl: false, shift: true, alt: false, meta: true, fn_key: false } }}
          />
          <span className="ml-auto text-[12px] text-muted">Recording…</span>
        </div>
      </Dialog>
      <ConfirmDialog
        open={confirm}
        onOpenChange={setConfirm}
        title="Clear all transcription history?"
        description="This cannot be undone."
        confirmLabel="Clear"
        onConfirm={() => setConfirm(false)}
      />
    </PaneBody>
  );
}
