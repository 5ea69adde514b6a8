import { SetupWizard } from "../setup/SetupWizard";

/**
 * Where the first-run Setup Wizard is mounted beside every route; it covers the window while
 * open and decides by itself, from the core's onboarding status, whether to show.
 */
export function SetupWizardSlot() {
  return <SetupWizard />;
}
