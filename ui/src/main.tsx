// Development only (dropped from the build): the FakeCore host, before anything looks for a shell.
import "./dev/fake_host";

import { StrictMode, type ComponentType } from "react";
import { createRoot } from "react-dom/client";

import { preloadScreenForHash } from "./app/screens";
import { bootDocument } from "./boot";
import { shellPresentAtLoad, shellWindowLabel } from "./core/runtime";
import { addAppFontsAfterLoad } from "./fonts";
import "./styles.css";

// This entry holds little more than React: the HUD and the main application come as chunks of
// their own, and the main window's first screen is fetched beside its frame, not after it.
const { hud } = bootDocument(document, window, shellPresentAtLoad, shellWindowLabel(window));
const view: Promise<ComponentType> = hud
  ? import("./hud/HudView").then((m) => m.HudView)
  : (void preloadScreenForHash(window.location.hash), import("./app/MainApp").then((m) => m.MainApp));
const container = document.getElementById("root");
if (container) {
  const root = createRoot(container);
  void view.then((View) => root.render(<StrictMode>{<View />}</StrictMode>));
}
addAppFontsAfterLoad(window);
