/**
 * Where the first-run Setup Wizard is mounted beside every route; it covers the window while
 * open. Nothing is shown until the wizard exists.
 */
export function SetupWizardSlot() {
  return null;
}
