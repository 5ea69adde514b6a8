import { Button } from "../components/Button";
import { SettingsGroup } from "../components/SettingsGroup";
import { SettingsRow } from "../components/SettingsRow";
import type { CoreConfig } from "../core/types";
import { UPDATES_NOT_SET_UP, updateDescription, updatesConfigured } from "./settings_model";
import { useUpdateCheck } from "./useUpdateCheck";

/**
 * The first group: the update check now, or the restart that applies an installed update. A
 * build without an update endpoint and key says so and offers no check.
 */
export function UpdatesGroup({ config }: { config: CoreConfig }) {
  const update = useUpdateCheck();
  if (!updatesConfigured(config) && !config.pendingUpdateVersion) {
    return (
      <SettingsGroup title="Updates">
        <SettingsRow title="Updates" description={UPDATES_NOT_SET_UP} />
      </SettingsGroup>
    );
  }
  const pendingVersion = config.pendingUpdateVersion || update.installedVersion;
  const busy = update.status === "checking" || update.status === "downloading";
  return (
    <SettingsGroup title="Updates">
      <SettingsRow
        title="Updates"
        description={updateDescription({
          status: update.status,
          foundVersion: update.foundVersion,
          pendingVersion,
          percentage: update.progress.percentage,
          error: update.error,
        })}
      >
        {({ titleId }) => (
          <>
            {update.status === "downloading" && (
              <span className="text-[12px] tabular-nums text-muted">{update.progress.percentage}%</span>
            )}
            {pendingVersion ? (
              <Button size="sm" disabled={busy} onClick={update.restart} aria-describedby={titleId}>
                Restart Now
              </Button>
            ) : (
              <Button variant="outline" size="sm" disabled={busy} onClick={update.check} aria-describedby={titleId}>
                Check for Updates…
              </Button>
            )}
          </>
        )}
      </SettingsRow>
    </SettingsGroup>
  );
}
