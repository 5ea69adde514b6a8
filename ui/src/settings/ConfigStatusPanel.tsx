import { Button } from "../components/Button";
import { SettingsGroup } from "../components/SettingsGroup";
import { SettingsRow } from "../components/SettingsRow";
import { CONFIG_RETRY_MS } from "./settings_model";

export interface ConfigStatusPanelProps {
  error: string | null;
  onRetry(): void;
}

/** What the screen shows until the first configuration arrives. */
export function ConfigStatusPanel({ error, onRetry }: ConfigStatusPanelProps) {
  const seconds = (CONFIG_RETRY_MS / 1000).toFixed(1);
  return (
    <SettingsGroup title="Status" data-config-status="">
      <SettingsRow
        title="Loading…"
        description={
          error
            ? `Waiting for config from the core. Retrying in ${seconds}s… (${error})`
            : "Waiting for config from the core."
        }
      >
        <Button variant="outline" size="sm" onClick={onRetry}>
          Retry Now
        </Button>
      </SettingsRow>
    </SettingsGroup>
  );
}
