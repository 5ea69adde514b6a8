import { useCallback, useState } from "react";

import { checkForUpdate, downloadAndInstall } from "../core/plugins";
import { core } from "../core/requests";
import { normalizeErrorText } from "../core/errors";
import {
  applyUpdaterEvent,
  updateErrorText,
  type DownloadProgress,
  type UpdateStatus,
} from "./settings_model";

export interface UpdateCheck {
  status: UpdateStatus;
  foundVersion: string | null;
  /** The version this screen installed, if it did. */
  installedVersion: string | null;
  progress: DownloadProgress;
  error: string | null;
  check(): void;
  restart(): void;
}

const NO_PROGRESS: DownloadProgress = { downloaded: 0, total: 0, percentage: 0 };

/**
 * The in-page update check: the updater plugin's check, a confirmation, then download and install;
 * and the restart that applies an installed update.
 */
export function useUpdateCheck(confirm: (message: string) => boolean = (m) => window.confirm(m)): UpdateCheck {
  const [status, setStatus] = useState<UpdateStatus>("idle");
  const [foundVersion, setFoundVersion] = useState<string | null>(null);
  const [installedVersion, setInstalledVersion] = useState<string | null>(null);
  const [progress, setProgress] = useState<DownloadProgress>(NO_PROGRESS);
  const [error, setError] = useState<string | null>(null);

  const check = useCallback(() => {
    setStatus("checking");
    setError(null);
    (async () => {
      try {
        const update = await checkForUpdate();
        if (!update) {
          setStatus("done");
          return;
        }
        setFoundVersion(update.version);
        if (!confirm(`Update available: v${update.version}\n\nDownload and install now?`)) {
          setStatus("available");
          return;
        }
        setStatus("downloading");
        setProgress(NO_PROGRESS);
        await downloadAndInstall(update);
        setProgress((current) => applyUpdaterEvent(current, { event: "Finished" }));
        setInstalledVersion(update.version);
        setStatus("done");
      } catch (cause) {
        console.error("Failed to check/update", cause);
        setError(updateErrorText(cause));
        setStatus("error");
      }
    })();
  }, [confirm]);

  const restart = useCallback(() => {
    core.restartApp().catch((cause) => {
      setError(normalizeErrorText(cause, "Failed to restart app"));
      setStatus("error");
    });
  }, []);

  return { status, foundVersion, installedVersion, progress, error, check, restart };
}
