// The assistant screen's texts derived from the account status and the run records.
import type { AgentLoginStatus, AgentReport, AgentRunResult } from "../core/types";

export function connectionLabel(status: AgentLoginStatus | null): string {
  if (!status) return "Unknown";
  if (!status.cliAvailable) return "CLI Missing";
  if (status.connected) return `Connected (${status.authProvider || "Unknown"})`;
  return "Disconnected";
}

export function planLines(result: AgentRunResult): string[] {
  const plan = result.plan ?? ({} as AgentRunResult["plan"]);
  return [
    typeof plan.summary === "string" && plan.summary.trim() ? plan.summary : "No summary",
    `risky=${String(plan.hasRiskyActions === true)} · blocked=${String(plan.hasBlockedActions === true)}`,
    `runId=${result.runId}`,
  ];
}

export function reportLines(report: AgentReport): string[] {
  const results = Array.isArray(report.results) ? report.results : [];
  return [
    `ok=${String(report.ok === true)}`,
    ...results.map((r) => `${r.id}: ${r.type} → ${r.ok ? "ok" : r.message || "failed"}`),
  ];
}

/** The report of an answer, when it holds one. */
export function reportOf(answer: unknown): AgentReport | null {
  const report = (answer as { report?: unknown } | null)?.report;
  return report && typeof report === "object" ? (report as AgentReport) : null;
}
