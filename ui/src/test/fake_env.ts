// Tests that render screens reach a FakeCore through the page's own bridge, as the desktop shell
// would give it.
import { setShellPresentAtLoadForTests } from "../core/bridge";
import { FakeCore, type FakeCoreOptions } from "../core/fake_core";

export interface FakeEnvironment {
  core: FakeCore;
  cleanup(): void;
}

export function installFakeCore(options: FakeCoreOptions = {}, label = "main"): FakeEnvironment {
  const core = new FakeCore(options);
  window.__ORVIX_SHELL__ = core.shell(label);
  setShellPresentAtLoadForTests(true);
  return {
    core,
    cleanup() {
      core.dispose();
      delete window.__ORVIX_SHELL__;
      setShellPresentAtLoadForTests(false);
    },
  };
}
