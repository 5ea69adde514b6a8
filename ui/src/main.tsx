// Development only (dropped from the build): the FakeCore host, before anything looks for a shell.
import "./dev/fake_host";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { MainApp } from "./app/MainApp";
import { bootDocument } from "./boot";
import { shellPresentAtLoad, shellWindowLabel } from "./core/runtime";
import { HudView } from "./hud/HudView";
import "./styles.css";

const { hud } = bootDocument(document, window, shellPresentAtLoad, shellWindowLabel(window));
const container = document.getElementById("root");
if (container) {
  createRoot(container).render(<StrictMode>{hud ? <HudView /> : <MainApp />}</StrictMode>);
}
