// Test environment: React's act() environment, and a canvas that has no 2D context (jsdom has no
// canvas; the waveform then draws nothing, which is what these tests expect of it).
import { loadSelectMenu } from "../components/Select";
import { loadHotkeyCaptureDialog } from "../hotkeys/HotkeysPanel";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

HTMLCanvasElement.prototype.getContext = function getContext() {
  return null;
} as typeof HTMLCanvasElement.prototype.getContext;

// Screens render their drop-downs and dialogs at once, as a page does once their code has arrived.
await Promise.all([loadSelectMenu(), loadHotkeyCaptureDialog()]);

export {};
