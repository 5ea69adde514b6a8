import { useCallback, useEffect, useRef, useState } from "react";

import { normalizeErrorText } from "../core/errors";
import { openUrl } from "../core/plugins";
import { core } from "../core/requests";
import { documentRuntime } from "../core/runtime";
import type { AgentLoginStatus } from "../core/types";
import { windowApi } from "../core/window_api";
import { useMountedRef } from "../hooks/useMountedRef";

export const SIGN_IN_POLL_MS = 2000;
export const SIGN_IN_POLL_ATTEMPTS = 45;

export interface AgentAccount {
  status: AgentLoginStatus | null;
  error: string | null;
  connecting: boolean;
  press(): void;
}

function focusWindow(): void {
  if (documentRuntime() !== "desktop") return;
  windowApi()
    .setFocus()
    .catch(() => undefined);
}

/**
 * The coding assistant's account for the AI correction: its status (loaded on mount and whenever
 * either retry counter changes), and the one button that connects, disconnects or retries. A
 * sign-in is confirmed by polling the status every 2 s, up to 45 times, even after the screen has
 * gone.
 */
export function useAgentAccount(configRetryCount: number): AgentAccount {
  const mounted = useMountedRef();
  const [status, setStatus] = useState<AgentLoginStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [connecting, setConnecting] = useState(false);
  const [accountRetry, setAccountRetry] = useState(0);
  const connectingRef = useRef(false);

  useEffect(() => {
    let current = true;
    core.getAgentStatus().then(
      (next) => {
        if (!current) return;
        setStatus(next);
        setError(null);
      },
      (cause) => {
        if (!current) return;
        setStatus(null);
        setError(normalizeErrorText(cause, "Could not check ChatGPT connection."));
      },
    );
    return () => {
      current = false;
    };
  }, [configRetryCount, accountRetry]);

  const stopConnecting = useCallback(() => {
    connectingRef.current = false;
    setConnecting(false);
  }, []);

  const pollSignIn = useCallback(() => {
    let attempts = 0;
    const attempt = () => {
      attempts += 1;
      core.getAgentStatus().then(
        (next) => {
          setStatus(next);
          if (next?.connected) {
            setError(null);
            stopConnecting();
            focusWindow();
          } else if (attempts >= SIGN_IN_POLL_ATTEMPTS) {
            setError("ChatGPT sign-in timed out. Try again.");
            stopConnecting();
          } else {
            setTimeout(attempt, SIGN_IN_POLL_MS);
          }
        },
        () => {
          if (attempts >= SIGN_IN_POLL_ATTEMPTS) {
            setError("Could not confirm ChatGPT sign-in.");
            stopConnecting();
          } else {
            setTimeout(attempt, SIGN_IN_POLL_MS);
          }
        },
      );
    };
    setTimeout(attempt, SIGN_IN_POLL_MS);
  }, [stopConnecting]);

  const press = useCallback(() => {
    if (error) {
      setStatus(null);
      setError(null);
      setAccountRetry((n) => n + 1);
      return;
    }
    if (connectingRef.current || status?.cliAvailable === false) return;
    connectingRef.current = true;
    setConnecting(true);
    setError(null);
    (async () => {
      try {
        if (status?.connected) {
          const next = await core.logoutAgent();
          setStatus(next);
          stopConnecting();
          return;
        }
        const next = await core.startAgentLogin();
        setStatus(next);
        const authUrl = typeof next?.authUrl === "string" ? next.authUrl : "";
        if (authUrl) {
          try {
            await openUrl(authUrl);
          } catch {
            if (mounted.current) setError(`Open this URL to sign in: ${authUrl}`);
          }
        }
        if (next?.connected) {
          stopConnecting();
          focusWindow();
        } else {
          pollSignIn();
        }
      } catch (cause) {
        setError(normalizeErrorText(cause, "Could not update ChatGPT connection."));
        stopConnecting();
      }
    })();
  }, [error, status, mounted, pollSignIn, stopConnecting]);

  return { status, error, connecting, press };
}
