// Development only: `npm run dev` and open http://localhost:5173/?fake (the main window) or
// http://localhost:5173/?fake&window=hud (the HUD) to run the UI against the in-page FakeCore.
// Further flags: permissions=missing (the "Action Needed" badge), setup=incomplete.
// This module must run before any module of the app looks for a shell; main.tsx imports it first,
// and the production build drops it.
import { FakeCore } from "../core/fake_core";

declare global {
  interface Window {
    __ORVIX_FAKE_CORE__?: FakeCore;
  }
}

if (import.meta.env.DEV) {
  const query = new URLSearchParams(window.location.search);
  if (query.has("fake") && !window.__ORVIX_SHELL__) {
    const missing = query.get("permissions") === "missing";
    const core = new FakeCore({
      permissions: missing ? { accessibility: false, inputMonitoring: false } : {},
      onboardingCompleted: query.get("setup") !== "incomplete",
      config: { liveTranscriptionEnabled: query.has("live") },
    });
    // A first start: nothing installed yet, so the wizard stops at the speech model.
    if (query.get("setup") === "incomplete") core.installed.clear();
    const label = query.get("window") === "hud" ? "hud" : "main";
    window.__ORVIX_FAKE_CORE__ = core;
    window.__ORVIX_SHELL__ = core.shell(label);
    // Dictation from the keyboard while looking at the HUD: Space starts and stops.
    if (label === "hud") {
      window.addEventListener("keydown", (event) => {
        if (event.code !== "Space") return;
        event.preventDefault();
        if (core.state === "idle") core.startDictation();
        else core.stopDictation();
      });
    }
  }
}

export {};
