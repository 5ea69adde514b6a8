// Notification permission: the web platform's own first, the shell's notification plugin when the
// web one has not been decided yet. Failures count as not granted.

import { shellInvoke } from "./plugins";

function webPermission(win: Window): NotificationPermission | null {
  try {
    const api = (win as Window & { Notification?: typeof Notification }).Notification;
    return api ? api.permission : null;
  } catch {
    return null;
  }
}

export async function notificationPermissionGranted(win: Window = window): Promise<boolean> {
  const permission = webPermission(win);
  if (permission !== null && permission !== "default") return permission === "granted";
  try {
    return (await shellInvoke("plugin:notification|is_permission_granted", {}, win)) === true;
  } catch {
    return false;
  }
}

export async function ensureNotificationPermission(win: Window = window): Promise<boolean> {
  if (await notificationPermissionGranted(win)) return true;
  let answer: NotificationPermission = "denied";
  try {
    const api = (win as Window & { Notification?: typeof Notification }).Notification;
    if (api) answer = await api.requestPermission();
  } catch {
    answer = "denied";
  }
  return answer === "granted";
}
