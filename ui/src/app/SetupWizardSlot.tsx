import { SetupWizardView } from "./screens";

/**
 * Where the first-run Setup Wizard is mounted beside every route; it covers the window while
 * open and decides by itself, from the core's onboarding status, whether to show. Its code is a
 * chunk of its own, loaded once the frame is up.
 */
export function SetupWizardSlot() {
  return <SetupWizardView />;
}
