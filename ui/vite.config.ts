import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The build is embedded into the executable and served from its own URL scheme, so every
// reference stays relative ("./assets/...").
export default defineConfig({
  base: "./",
  plugins: [tailwindcss()],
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
