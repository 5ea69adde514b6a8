import { Keycaps } from "../components/Keycaps";
import { Button } from "../components/Button";
import { WizardStepCard } from "./WizardStepCard";
import { labelKeycaps } from "./wizard_model";

export interface DoneStepProps {
  holdLabel: string;
  toggleLabel: string;
  starting: boolean;
  onStart(): void;
}

function ShortcutKeys({ label }: { label: string }) {
  const caps = labelKeycaps(label);
  return "keycaps" in caps ? <Keycaps labels={caps.keycaps} size="regular" /> : <Keycaps labels={[]} emptyLabel={caps.text} />;
}

/** The last step: the shortcuts to dictate with, and the way out of the wizard. */
export function DoneStep({ holdLabel, toggleLabel, starting, onStart }: DoneStepProps) {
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
        {[
          ["Hold to talk", holdLabel, "hold"],
          ["Toggle dictation", toggleLabel, "toggle"],
        ].map(([title, label, key]) => (
          <div key={key} className="flex min-h-14 items-center justify-between gap-4 px-4 py-2.5" data-shortcut={key}>
            <dt className="text-[13px] font-semibold">{title}</dt>
            <dd className="m-0">
              <ShortcutKeys label={label} />
            </dd>
          </div>
        ))}
      </dl>
    </WizardStepCard>
  );
}
