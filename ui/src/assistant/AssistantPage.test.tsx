import { afterEach, describe, expect, it } from "vitest";

import type { FakeEnvironment } from "../test/fake_env";
import { click, flush, unmountAll } from "../test/render";
import { button, description, field, renderScreen, row, texts, typeInto } from "../test/screens";

let env: FakeEnvironment | null = null;
afterEach(async () => {
  await unmountAll();
  env?.cleanup();
  env = null;
});

const connected = { cliAvailable: true, connected: true, authProvider: "chatgpt", statusText: "Signed in" };
const label = () => document.querySelector("[data-assistant-connection]")?.textContent;
const panels = () => texts("[data-assistant-panel] h2");
const intent = () => field("Assistant request") as HTMLTextAreaElement;

async function connectedScreen(config = {}) {
  return renderScreen("/assistant", { config: { agentEnabled: true, ...config } }, (e) => {
    e.core.handle("get_agent_status", () => connected);
  });
}

describe("AssistantPage", () => {
  it("reads CLI Missing and disables Connect when the tool is missing", async () => {
    env = await renderScreen("/assistant", {}, (e) =>
      e.core.handle("get_agent_status", () => ({ cliAvailable: false, connected: false, authProvider: null, statusText: "codex not found" })),
    );
    expect(label()).toBe("CLI Missing");
    expect(description("Codex")).toBe("codex not found");
    expect(button("Connect").disabled).toBe(true);
    expect(button("Run Intent").disabled).toBe(true);
    expect(row("Confirm risky actions").querySelector("button")?.disabled).toBe(true);
    expect(texts("[data-settings-row] span.font-mono")).toHaveLength(10);
    expect(row("delete_path").textContent).toContain("RISKY");
  });

  it("says where to sign in when the sign-in page cannot be opened", async () => {
    const signedOut = {
      cliAvailable: true,
      connected: false,
      authProvider: null,
      statusText: "Not signed in",
      authUrl: "https://auth.example.test/login",
    };
    env = await renderScreen("/assistant", {}, (e) => e.core.handle("get_agent_status", () => signedOut));
    const invoke = window.__ORVIX_SHELL__!.invoke;
    const opened: unknown[] = [];
    window.__ORVIX_SHELL__ = {
      ...window.__ORVIX_SHELL__!,
      invoke: (command, args) => {
        if (command !== "plugin:opener|open_url") return invoke(command, args);
        opened.push(args);
        return Promise.reject("xdg-open could not open https://auth.example.test/login (exit status: 4)");
      },
    };
    await click(button("Open Sign-In Page"));
    await flush();
    expect(opened).toEqual([{ url: "https://auth.example.test/login" }]);
    expect(document.querySelector("[data-assistant-error]")?.textContent).toBe(
      "Open this URL to sign in: https://auth.example.test/login",
    );
  });

  it("frees Connect at once when the sign-in page cannot be opened, and signs in again from it", async () => {
    const signedOut = { cliAvailable: true, connected: false, authProvider: null, statusText: "Not signed in" };
    let logins = 0;
    env = await renderScreen("/assistant", {}, (e) => {
      e.core.handle("get_agent_status", () => signedOut);
      e.core.handle("start_agent_login", () => {
        logins += 1;
        return { ...signedOut, authUrl: `https://auth.example.test/login/${logins}` };
      });
    });
    const invoke = window.__ORVIX_SHELL__!.invoke;
    window.__ORVIX_SHELL__ = {
      ...window.__ORVIX_SHELL__!,
      invoke: (command, args) =>
        command === "plugin:opener|open_url" ? Promise.reject("xdg-open could not open the address") : invoke(command, args),
    };
    for (const attempt of [1, 2]) {
      await click(button("Connect"));
      await flush();
      expect(logins).toBe(attempt);
      expect(document.querySelector("[data-assistant-error]")?.textContent).toBe(
        `Open this URL to sign in: https://auth.example.test/login/${attempt}`,
      );
      expect(button("Connect").disabled).toBe(false);
    }
  });

  it("runs a plan that needs no confirmation and shows the plan and the result at once", async () => {
    env = await connectedScreen();
    expect(label()).toBe("Connected (chatgpt)");
    await click(button("Run Intent"));
    expect(env.core.callsOf("run_agent_intent")).toHaveLength(0);
    await typeInto(intent(), "  open Notes  ");
    await click(button("Run Intent"));
    await flush();
    expect(env.core.callsOf("run_agent_intent").at(-1)?.params).toEqual({ transcript: "open Notes", context: {} });
    expect(panels()).toEqual(["Connection", "Try It", "Last Plan", "Execution Result"]);
    expect(document.querySelector("[data-assistant-plan]")?.textContent).toContain("risky=false · blocked=false");
    expect(document.querySelector("[data-assistant-report]")?.textContent).toBe("ok=true");
  });

  it("confirms a run that needs it, and a failed cancel keeps it", async () => {
    env = await connectedScreen();
    env.core.handle("run_agent_intent", () => ({
      runId: "run-7",
      plan: { summary: "Delete ~/old.txt", hasRiskyActions: true, hasBlockedActions: false },
      requiresConfirmation: true,
    }));
    env.core.handle("confirm_agent_plan", () => ({
      report: { ok: false, results: [{ id: "a1", type: "delete_path", ok: false, message: "" }] },
    }));
    await typeInto(intent(), "delete old");
    await click(button("Run Intent"));
    await flush();
    expect(panels()).toContain("Last Plan");
    expect(panels()).not.toContain("Execution Result");
    env.core.fail("cancel_agent_run", "Run not found");
    await click(button("Cancel"));
    await flush();
    expect(document.querySelector("[data-assistant-error]")?.textContent).toBe("Run not found");
    expect(button("Confirm Pending Run")).toBeTruthy();
    await click(button("Confirm Pending Run"));
    await flush();
    expect(env.core.callsOf("confirm_agent_plan").at(-1)?.params).toEqual({ runId: "run-7" });
    expect(document.querySelector("[data-assistant-report]")?.textContent).toBe("ok=falsea1: delete_path → failed");
    expect(() => button("Confirm Pending Run")).toThrow();
  });

  it("shows the core's refusal on the error line", async () => {
    env = await connectedScreen();
    env.core.fail("run_agent_intent", "Agent is disabled in settings.");
    await typeInto(intent(), "open Notes");
    await click(button("Run Intent"));
    await flush();
    expect(document.querySelector("[data-assistant-error]")?.textContent).toBe("Agent is disabled in settings.");
    expect(button("Run Intent").disabled).toBe(false);
  });

  it("switches the assistant and its safety options", async () => {
    env = await connectedScreen({ agentEnabled: false });
    expect(row("Enable extended actions").querySelector("button")?.disabled).toBe(true);
    await click(row("Enable assistant").querySelector('[role="switch"]'));
    await flush();
    expect(env.core.config.agentEnabled).toBe(true);
    expect(row("Enable extended actions").querySelector("button")?.disabled).toBe(false);
  });

  it("waits with its loading panel", async () => {
    env = await renderScreen("/assistant", {}, (e) => e.core.hang("get_agent_status"));
    expect(row("Loading assistant config…")).toBeTruthy();
  });
});
