// Notification permission: the web platform's own first, the shell's notification plugin when the
// web one has not been decided yet. Failures count as not granted.

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

function shellInvoke(win: Window): Invoke | null {
  const shell = win.__ORVIX_SHELL__;
  return shell ? shell.invoke.bind(shell) : null;
}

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
    const invoke = shellInvoke(win);
    if (!invoke) return false;
    return (await invoke("plugin:notification|is_permission_granted")) === true;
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
