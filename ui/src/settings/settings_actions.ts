// How the settings screen changes a setting: the shown configuration first, then the request; a
// configuration in the answer replaces the shown one, and a failure changes nothing (the next load
// shows what the core has).
import type { CoreConfig } from "../core/types";

export type UpdateConfig = (change: CoreConfig | ((current: CoreConfig) => CoreConfig)) => void;

/** Whether an answer is a configuration (setters that answer true or null are not). */
export function isConfig(value: unknown): value is CoreConfig {
  return typeof value === "object" && value !== null && !Array.isArray(value) && "activeSttModelId" in value;
}

/** Stores the answer when it is a configuration; failures are silent. */
export function storeAnswer(update: UpdateConfig, request: Promise<unknown>): void {
  request.then(
    (answer) => {
      if (isConfig(answer)) update(answer);
    },
    () => undefined,
  );
}

/** Changes the shown configuration at once and sends the request. */
export function changeSetting(
  update: UpdateConfig,
  change: Partial<CoreConfig>,
  send: () => Promise<unknown>,
): void {
  update((current) => ({ ...current, ...change }));
  storeAnswer(update, send());
}
