import { afterEach, describe, expect, it } from "vitest";

import { ensureNotificationPermission, notificationPermissionGranted } from "./notifications";

afterEach(() => {
  document.documentElement.removeAttribute("data-runtime");
  document.documentElement.removeAttribute("data-host");
});

/** A page whose shell's notification service answers `service`, and whose web permission is `web`. */
function page(web: NotificationPermission, service: () => boolean) {
  const asked: string[] = [];
  let webRequests = 0;
  const win = {
    document,
    Notification: {
      permission: web,
      requestPermission: async () => {
        webRequests += 1;
        return web;
      },
    },
    __ORVIX_SHELL__: {
      invoke: async (command: string) => {
        asked.push(command);
        if (command === "plugin:notification|is_permission_granted") return service();
        if (command === "plugin:notification|request_permission") return service() ? "granted" : "denied";
        throw `command ${command} not found`;
      },
      listen: async () => () => undefined,
    },
  } as unknown as Window;
  return { win, asked, webRequests: () => webRequests };
}

describe("notification permission", () => {
  it("follows the desktop's service in a shell window, whatever the web view remembered", async () => {
    document.documentElement.setAttribute("data-runtime", "desktop");
    for (const remembered of ["denied", "default", "granted"] as const) {
      let running = false;
      const { win, asked, webRequests } = page(remembered, () => running);
      expect(await notificationPermissionGranted(win), remembered).toBe(false);
      expect(await ensureNotificationPermission(win), remembered).toBe(false);
      running = true;
      expect(await ensureNotificationPermission(win), remembered).toBe(true);
      expect(await notificationPermissionGranted(win), remembered).toBe(true);
      running = false;
      expect(await notificationPermissionGranted(win), remembered).toBe(false);
      expect(webRequests(), remembered).toBe(0);
      expect(asked).toEqual([
        "plugin:notification|is_permission_granted",
        "plugin:notification|request_permission",
        "plugin:notification|request_permission",
        "plugin:notification|is_permission_granted",
        "plugin:notification|is_permission_granted",
      ]);
    }
  });

  it("counts a shell that cannot answer as not granted", async () => {
    document.documentElement.setAttribute("data-runtime", "desktop");
    const { win } = page("granted", () => {
      throw new Error("no bus");
    });
    expect(await notificationPermissionGranted(win)).toBe(false);
    expect(await ensureNotificationPermission(win)).toBe(false);
  });

  it("lets a browser tab's own decision stand, and asks the shell while it is undecided", async () => {
    document.documentElement.setAttribute("data-runtime", "desktop");
    document.documentElement.setAttribute("data-host", "browser");
    const cases: [NotificationPermission, boolean, boolean][] = [
      ["granted", false, true],
      ["denied", true, false],
      ["default", true, true],
      ["default", false, false],
    ];
    for (const [web, service, granted] of cases) {
      const { win, asked } = page(web, () => service);
      expect(await notificationPermissionGranted(win), `${web} ${service}`).toBe(granted);
      expect(asked.length, `${web} ${service}`).toBe(web === "default" ? 1 : 0);
    }
  });
});
