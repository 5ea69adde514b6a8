import tailwindcss from "@tailwindcss/vite";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

import { NAV_ICONS } from "./src/app/nav_icons.ts";
import { staticFrameMarkup, staticFrameScript } from "./src/app/static_frame.ts";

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

// The build is embedded into the executable and served from its own URL scheme, so every
// reference stays relative ("./assets/..."). The entry holds React and the page's start; the
// HUD, the main window's frame and each screen are chunks of their own, loaded as they are needed.
export default defineConfig({
  base: "./",
  plugins: [tailwindcss(), staticFrame()],
  server: { host: "localhost", port: 5173, strictPort: true },
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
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
