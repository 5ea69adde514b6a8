// The main window's frame as plain markup, written into index.html at build time: the browser
// paints it (the sidebar, the pane header of the route the page opens on) before any of the
// application's script has run, and React replaces it with the same frame once it renders.
// The class names are those of AppLayout, Sidebar, SidebarLink and PaneHeader; a test keeps
// them in step.
import { NAV_ENTRIES, ROUTE_PREFIXES, sidebarEntries, type NavIcon } from "../navigation.ts";

export const LINK_CLASS =
  "group flex h-[30px] items-center gap-2.5 rounded-[7px] px-2.5 text-[13px] outline-none " +
  "transition-colors duration-[var(--dur-fast)] motion-safe-transition focus-visible:ring-2 focus-visible:ring-brand";
export const LINK_ACTIVE_CLASS = "bg-selected font-medium text-fg";
export const LINK_IDLE_CLASS = "text-fg/85 hover:bg-hover";
export const ICON_CLASS = "size-4 shrink-0";
export const ICON_ACTIVE_CLASS = "text-brand";
export const ICON_IDLE_CLASS = "text-muted group-hover:text-fg";

export interface StaticFrameOptions {
  /** The logo's address as index.html names it (the build rewrites it). */
  logoSrc: string;
  /** An icon's SVG markup, with the given class. */
  iconMarkup(icon: NavIcon, className: string): string;
}

const escape = (text: string) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

/** The frame, with no route chosen yet (STATIC_FRAME_SCRIPT chooses it). */
export function staticFrameMarkup({ logoSrc, iconMarkup }: StaticFrameOptions): string {
  const links = sidebarEntries()
    .map(
      (entry) =>
        `<a class="${LINK_CLASS} ${LINK_IDLE_CLASS}" data-nav-key="${entry.key}">` +
        iconMarkup(entry.icon, `${ICON_CLASS} ${ICON_IDLE_CLASS}`) +
        `<span class="min-w-0 flex-1 truncate">${escape(entry.label)}</span></a>`,
    )
    .join("");
  return (
    `<div class="app-frame relative flex h-full flex-col overflow-hidden" data-static-frame="" aria-hidden="true">` +
    `<div class="titlebar-tint h-titlebar shrink-0"></div>` +
    `<div class="flex min-h-0 flex-1">` +
    `<aside class="surface-sidebar flex w-sidebar shrink-0 flex-col border-r border-hairline">` +
    `<div class="flex select-none items-center gap-3 px-5 pb-4 pt-4">` +
    `<img src="${escape(logoSrc)}" alt="" width="64" height="64" class="size-16 shrink-0" draggable="false">` +
    `<span class="text-[13px] font-semibold">Orvix</span></div>` +
    `<nav class="flex flex-1 flex-col gap-0.5 overflow-y-auto px-3 pb-3">${links}</nav>` +
    `<div class="mx-5 border-t border-hairline py-3 text-[11px] text-muted" data-static-year="">© Orvix</div>` +
    `</aside>` +
    `<main class="flex min-w-0 flex-1 flex-col">` +
    `<header class="surface-header flex min-h-16 shrink-0 select-none items-center justify-between gap-4 border-b border-hairline px-pane-x py-3">` +
    `<div class="flex min-w-0 flex-col gap-0.5">` +
    `<h1 class="truncate text-[17px] font-semibold leading-tight" data-static-title=""></h1>` +
    `<p class="truncate text-[12px] text-muted" data-static-subtitle=""></p>` +
    `</div></header>` +
    `<div class="pane-scroll min-h-0 flex-1 overflow-y-auto px-pane-x py-pane-y"></div>` +
    `</main></div></div>`
  );
}

/**
 * Runs right after the frame: a HUD page drops it; the main window marks the route's entry and
 * writes the route's pane title, as the application will.
 */
export function staticFrameScript(): string {
  const routes = JSON.stringify(ROUTE_PREFIXES);
  const panes = JSON.stringify(Object.fromEntries(NAV_ENTRIES.map((e) => [e.key, [e.paneTitle, e.paneSubtitle]])));
  const classes = JSON.stringify({
    link: LINK_CLASS,
    active: LINK_ACTIVE_CLASS,
    idle: LINK_IDLE_CLASS,
    iconActive: ICON_ACTIVE_CLASS,
    iconIdle: ICON_IDLE_CLASS,
  });
  return `(function () {
  var frame = document.querySelector("[data-static-frame]");
  if (!frame) return;
  if (document.documentElement.getAttribute("data-window") === "hud") {
    frame.parentNode.removeChild(frame);
    return;
  }
  var routes = ${routes}, panes = ${panes}, c = ${classes};
  var path = location.hash.replace(/^#/, "").split("?")[0] || "/";
  var key = "settings";
  for (var i = 0; i < routes.length; i += 1) {
    if (path.indexOf(routes[i][0]) === 0) { key = routes[i][1]; break; }
  }
  var pane = panes[key] || panes.settings;
  frame.querySelector("[data-static-title]").textContent = pane[0];
  frame.querySelector("[data-static-subtitle]").textContent = pane[1];
  frame.querySelector("[data-static-year]").textContent = "\\u00a9 " + new Date().getFullYear() + " Orvix";
  var links = frame.querySelectorAll("[data-nav-key]");
  for (var j = 0; j < links.length; j += 1) {
    var on = links[j].getAttribute("data-nav-key") === key;
    links[j].className = c.link + " " + (on ? c.active : c.idle);
    var icon = links[j].querySelector("svg");
    if (!icon) continue;
    var drop = (on ? c.iconIdle : c.iconActive).split(" "), add = (on ? c.iconActive : c.iconIdle).split(" ");
    for (var k = 0; k < drop.length; k += 1) icon.classList.remove(drop[k]);
    for (var m = 0; m < add.length; m += 1) icon.classList.add(add[m]);
  }
})();`;
}

/**
 * Starts the application's entry script (`src`) in place of its script tag. In the main window
 * it starts once the frame has loaded (its style sheet and logo) and painted, the task after the
 * next animation frame, or 150 ms after the load where no frame comes: started at once, the
 * script's work came before the frame's first paint. Any other page (a HUD, a browser tab) starts
 * it at once.
 */
export function entryStartScript(src: string): string {
  return `(function () {
  var started = false;
  var start = function () {
    if (started) return;
    started = true;
    var script = document.createElement("script");
    script.type = "module";
    script.crossOrigin = "";
    script.src = ${JSON.stringify(src)};
    document.head.appendChild(script);
  };
  var shell = window.__ORVIX_SHELL__;
  var main = shell && shell.currentWindow && shell.currentWindow.label === "main" &&
    document.documentElement.getAttribute("data-window") !== "hud";
  if (!main) return start();
  var afterFrame = function () {
    requestAnimationFrame(function () { setTimeout(start, 0); });
    setTimeout(start, 150);
  };
  if (document.readyState === "complete") afterFrame();
  else window.addEventListener("load", afterFrame, { once: true });
})();`;
}
