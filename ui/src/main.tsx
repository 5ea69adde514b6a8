import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { MainApp } from "./app/MainApp";
import { bootDocument } from "./boot";
import { shellPresentAtLoad } from "./core/runtime";
import { HudApp } from "./hud/HudApp";
import "./styles.css";

const { hud } = bootDocument(document, window, shellPresentAtLoad);
const container = document.getElementById("root");
if (container) {
  createRoot(container).render(<StrictMode>{hud ? <HudApp /> : <MainApp />}</StrictMode>);
}
