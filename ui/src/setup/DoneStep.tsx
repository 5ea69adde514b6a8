import { TriangleAlert } from "lucide-react";

import { Button } from "../components/Button";
import { Keycaps } from "../components/Keycaps";
import type { HotkeyAction } from "../core/types";
import { cannotPressText, replacesText } from "../hotkeys/pressable";
import { WizardStepCard } from "./WizardStepCard";
import { labelKeycaps, type DoneShortcut } from "./wizard_model";

export interface DoneStepProps {
  hold: DoneShortcut;
  toggle: DoneShortcut;
  starting: boolean;
  onStart(): void;
  /** Leaves the wizard for the recorder of a shortcut this keyboard cannot press. */
  onRecordAnother(action: HotkeyAction): void;
}

function ShortcutKeys({ label }: { label: string }) {
  const caps = labelKeycaps(label);
  return "keycaps" in caps ? <Keycaps labels={caps.keycaps} size="regular" /> : <Keycaps labels={[]} emptyLabel={caps.text} />;
}

const ROWS: ReadonlyArray<{ action: HotkeyAction; title: string; group: string }> = [
  { action: "hold", title: "Hold to talk", group: "Hold-to-talk" },
  { action: "toggle", title: "Toggle dictation", group: "Toggle dictation" },
];

/** The last step: the shortcuts to dictate with, and the way out of the wizard. */
export function DoneStep({ hold, toggle, starting, onStart, onRecordAnother }: DoneStepProps) {
  const shortcuts: Record<HotkeyAction, DoneShortcut> = { hold, toggle };
  return (
    <WizardStepCard
      step="done"
      title="You're ready"
      description="Use the shortcut below to start dictation anywhere."
      trailing={
        <Button disabled={starting} onClick={onStart}>
          Start using Orvix
        </Button>
      }
    >
      <dl className="divide-y divide-hairline overflow-hidden rounded-[10px] border border-border bg-panel-muted">
        {ROWS.map(({ action, title, group }) => {
          const shortcut = shortcuts[action];
          return (
            <div key={action} className="flex min-h-14 items-center justify-between gap-4 px-4 py-2.5" data-shortcut={action}>
              <dt className="flex min-w-0 flex-col gap-0.5">
                <span className="text-[13px] font-semibold">{title}</span>
                {shortcut.replaces && (
                  <span className="text-[11.5px] leading-snug text-muted" data-replaces="">
                    {replacesText(shortcut.replaces)}
                  </span>
                )}
                {shortcut.cannotPress && (
                  <span className="inline-flex items-center gap-1.5 text-[12px] font-medium text-warning" data-cannot-press="">
                    <TriangleAlert aria-hidden className="size-3.5 shrink-0" />
                    {cannotPressText(shortcut.cannotPress)}
                  </span>
                )}
              </dt>
              <dd className="m-0 shrink-0">
                {shortcut.cannotPress ? (
                  <Button
                    variant="outline"
                    disabled={starting}
                    onClick={() => onRecordAnother(action)}
                    aria-label={`Record another ${group} shortcut`}
                  >
                    Record Another…
                  </Button>
                ) : (
                  <ShortcutKeys label={shortcut.label} />
                )}
              </dd>
            </div>
          );
        })}
      </dl>
    </WizardStepCard>
  );
}
