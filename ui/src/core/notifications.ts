// Notification permission. In the desktop shell's own windows the desktop decides, through the
// shell's notification plugin, every time it is asked: the web view's own permission is a verdict
// of its own (WebKit denies by itself where nobody answers its prompt, and remembers that for the
// session) that would outlast a notification service coming up later. Elsewhere (a browser tab)
// the web platform's permission comes first and the shell's plugin answers while it is undecided.
// Failures count as not granted.

import { shellInvoke } from "./plugins";
import { hasNativeWindow } from "./runtime";

export const NOTIFICATION_GRANTED_COMMAND = "plugin:notification|is_permission_granted";
export const NOTIFICATION_REQUEST_COMMAND = "plugin:notification|request_permission";

type WithNotification = Window & { Notification?: typeof Notification };

function webPermission(win: Window): NotificationPermission | null {
  try {
    const api = (win as WithNotification).Notification;
    return api ? api.permission : null;
  } catch {
    return null;
  }
}

/** Whether the shell's desktop answers for the page: one of the shell's own windows. */
function desktopDecides(win: Window): boolean {
  try {
    return Boolean(win.__ORVIX_SHELL__) && hasNativeWindow(win.document);
  } catch {
    return false;
  }
}

async function shellGranted(win: Window): Promise<boolean> {
  try {
    return (await shellInvoke(NOTIFICATION_GRANTED_COMMAND, {}, win)) === true;
  } catch {
    return false;
  }
}

export async function notificationPermissionGranted(win: Window = window): Promise<boolean> {
  if (desktopDecides(win)) return shellGranted(win);
  const permission = webPermission(win);
  if (permission !== null && permission !== "default") return permission === "granted";
  return shellGranted(win);
}

export async function ensureNotificationPermission(win: Window = window): Promise<boolean> {
  if (desktopDecides(win)) {
    try {
      return (await shellInvoke(NOTIFICATION_REQUEST_COMMAND, {}, win)) === "granted";
    } catch {
      return false;
    }
  }
  if (await notificationPermissionGranted(win)) return true;
  let answer: NotificationPermission = "denied";
  try {
    const api = (win as WithNotification).Notification;
    if (api) answer = await api.requestPermission();
  } catch {
    answer = "denied";
  }
  return answer === "granted";
}
