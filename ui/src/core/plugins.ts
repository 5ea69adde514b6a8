// The page side of the shell's plugins: file dialogs, the opener and the updater, each one
// command through the shell's IPC. Hosts that lack a plugin reject its commands; callers decide
// how quiet that is.
import { CoreRuntimeUnavailableError } from "./errors";

export const DIALOG_OPEN_COMMAND = "plugin:dialog|open";
export const OPENER_OPEN_URL_COMMAND = "plugin:opener|open_url";
export const UPDATER_CHECK_COMMAND = "plugin:updater|check";
export const UPDATER_INSTALL_COMMAND = "plugin:updater|download_and_install";

/** One shell command; without a shell it fails as a core request would. */
export function shellInvoke(command: string, args: Record<string, unknown> = {}, win: Window = window): Promise<unknown> {
  const shell = win.__ORVIX_SHELL__;
  if (!shell) return Promise.reject(new CoreRuntimeUnavailableError(command));
  return shell.invoke(command, args);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
}

/** The one file or folder chosen, or none when the user cancelled. */
export async function openDialog(options: OpenDialogOptions): Promise<string | null> {
  const answer = await shellInvoke(DIALOG_OPEN_COMMAND, {
    options: { multiple: false, directory: options.directory ?? false, filters: options.filters ?? [], title: options.title },
  });
  const first = Array.isArray(answer) ? answer[0] : answer;
  if (typeof first === "string") return first.trim() ? first : null;
  const path = (first as { path?: unknown } | null)?.path;
  return typeof path === "string" && path.trim() ? path : null;
}

export async function openUrl(url: string): Promise<void> {
  await shellInvoke(OPENER_OPEN_URL_COMMAND, { url });
}

export interface UpdateInfo {
  rid?: number;
  version: string;
  currentVersion?: string;
}

/** The newer version the update manifest offers, or none. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  const answer = (await shellInvoke(UPDATER_CHECK_COMMAND, {})) as Partial<UpdateInfo> | null;
  if (!answer || typeof answer !== "object") return null;
  if ((answer as { available?: unknown }).available === false) return null;
  return { ...answer, version: typeof answer.version === "string" ? answer.version : "" };
}

/** Downloads, verifies and installs the update; resolves once it is installed. */
export async function downloadAndInstall(update: UpdateInfo): Promise<void> {
  await shellInvoke(UPDATER_INSTALL_COMMAND, { rid: update.rid });
}
