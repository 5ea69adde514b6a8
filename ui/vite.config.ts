import tailwindcss from "@tailwindcss/vite";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

import { NAV_ICONS } from "./src/app/nav_icons.ts";
import { entryStartScript, staticFrameMarkup, staticFrameScript } from "./src/app/static_frame.ts";

// Writes the main window's frame into index.html (see src/app/static_frame.ts), so that the first
// paint shows it before the application's script has even been fetched.
function staticFrame(): Plugin {
  return {
    name: "orvix-static-frame",
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        const markup = staticFrameMarkup({
          logoSrc: "/src/assets/orvix-logo.svg",
          iconMarkup: (icon, className) =>
            renderToStaticMarkup(createElement(NAV_ICONS[icon], { className, strokeWidth: 1.8, "aria-hidden": true })),
        });
        return html.replace(
          '<div id="root"></div>',
          `<div id="root">${markup}</div>\n    <script>${staticFrameScript()}</script>`,
        );
      },
    },
  };
}

// The entry's script tag becomes a script that starts it (see entryStartScript): in the main
// window, after the frame has painted.
function entryAfterFrame(): Plugin {
  return {
    name: "orvix-entry-after-frame",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const tag = /<script type="module" crossorigin src="([^"]+)"><\/script>\n?/;
        const found = tag.exec(html);
        if (!found) throw new Error("index.html: the entry's script tag is missing");
        return html.replace(tag, "").replace("</body>", `  <script>${entryStartScript(found[1])}</script>\n  </body>`);
      },
    },
  };
}

// The build is embedded into the executable and served from its own URL scheme, so every
// reference stays relative ("./assets/..."). The entry holds React and the page's start; the
// HUD, the main window's frame and each screen are chunks of their own, loaded as they are needed.
export default defineConfig({
  base: "./",
  plugins: [tailwindcss(), staticFrame(), entryAfterFrame()],
  server: { host: "localhost", port: 5173, strictPort: true },
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    // WebKit fetches a preloaded chunk again when it is imported (every chunk of the first screen
    // came twice over the page scheme); the imports alone fetch each once.
    modulePreload: false,
    rolldownOptions: {
      onwarn(warning, warn) {
        // Libraries' "use client" markers mean nothing in a page bundle.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // Whole screens render many times per test; a loaded machine can take seconds for one.
    testTimeout: 20000,
  },
});
