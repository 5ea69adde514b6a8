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
      // What the page stored belongs to this core's home.
      window.localStorage.clear();
      delete window.__ORVIX_SHELL__;
      setShellPresentAtLoadForTests(false);
    },
  };
}
