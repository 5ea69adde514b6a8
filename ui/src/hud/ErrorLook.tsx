import { TriangleAlert } from "lucide-react";

import { ERROR_SAMPLE, errorTextSizes } from "./error_fit";
import type { HudMetrics } from "./hud_display";

/** The error pill's badge: its warning sign in a tinted rounded box. */
export function ErrorBadge({ metrics }: { metrics: HudMetrics }) {
  return (
    <span
      className="flex shrink-0 items-center justify-center border border-[var(--hud-hairline)] bg-[oklch(62%_0.2_27/0.16)]"
      style={{ width: metrics.errorBox, height: metrics.errorBox, borderRadius: metrics.errorBoxRadius }}
    >
      <TriangleAlert
        className="text-[var(--hud-destructive)]"
        style={{ width: metrics.errorIcon, height: metrics.errorIcon }}
        aria-hidden
      />
    </span>
  );
}

/**
 * The error pill's badge and a sample message at every size, drawn behind the pill where nothing
 * of it is seen (the native panel shows only the pill, which is opaque): the first error the panel
 * shows then finds its sign and its text's glyphs drawn once before.
 */
export function ErrorLookWarmUp({ metrics }: { metrics: HudMetrics }) {
  return (
    <span
      aria-hidden
      className="pointer-events-none fixed left-0 top-0 -z-10 whitespace-nowrap text-[var(--hud-muted)]"
      data-hud-error-warm-up=""
    >
      <ErrorBadge metrics={metrics} />
      {errorTextSizes(metrics).map(({ size, weight }, i) => (
        <span key={i} className="block leading-[1.1]" style={{ fontSize: size, fontWeight: weight }}>
          {ERROR_SAMPLE}
        </span>
      ))}
    </span>
  );
}
