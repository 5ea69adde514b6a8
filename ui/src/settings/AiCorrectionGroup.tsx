import { Button } from "../components/Button";
import { SettingsGroup } from "../components/SettingsGroup";
import { SettingsRow } from "../components/SettingsRow";
import { StatusBadge } from "../components/StatusBadge";
import { SwitchRow } from "../components/SwitchRow";
import { core } from "../core/requests";
import type { CoreConfig } from "../core/types";
import { changeSetting, type UpdateConfig } from "./settings_actions";
import { accountRow } from "./settings_model";
import type { AgentAccount } from "./useAgentAccount";

export interface AiCorrectionGroupProps {
  config: CoreConfig;
  update: UpdateConfig;
  account: AgentAccount;
}

/** The ChatGPT account that corrects transcripts, and the switch that turns it on. */
export function AiCorrectionGroup({ config, update, account }: AiCorrectionGroupProps) {
  const row = accountRow(account);
  return (
    <SettingsGroup title="AI Correction">
      <SettingsRow
        title="ChatGPT account"
        titleAccessory={<StatusBadge variant={row.badge.variant}>{row.badge.label}</StatusBadge>}
        description={row.description}
        descriptionClassName={row.descriptionIsError ? "text-destructive" : undefined}
      >
        {({ titleId }) => (
          <Button variant={row.button.variant} size="sm" disabled={row.button.disabled} onClick={account.press} aria-describedby={titleId}>
            {row.button.label}
          </Button>
        )}
      </SettingsRow>
      <SwitchRow
        title="Enhance with ChatGPT"
        description="Refine the final transcript with GPT-5.6 Luna. May take a few seconds."
        checked={Boolean(config.cleanupCodexEnabled)}
        disabled={!config.cleanupEnabled}
        onCheckedChange={(on) => changeSetting(update, { cleanupCodexEnabled: on }, () => core.setCleanupCodexEnabled(on))}
      />
    </SettingsGroup>
  );
}
