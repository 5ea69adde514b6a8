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
  // The sign-in the user started last: an older one's poll stops as a newer one starts.
  const signIn = useRef(0);
  // The error is the sign-in address that the opener could not open: its Retry signs in again.
  const [openFailed, setOpenFailed] = useState(false);

  useEffect(() => {
    let current = true;
    core.getAgentStatus().then(
      (next) => {
        if (!current) return;
        setStatus(next);
        setError(null);
        setOpenFailed(false);
      },
      (cause) => {
        if (!current) return;
        setStatus(null);
        setError(normalizeErrorText(cause, "Could not check ChatGPT connection."));
        setOpenFailed(false);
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

  const pollSignIn = useCallback((generation: number) => {
    let attempts = 0;
    const attempt = () => {
      if (generation !== signIn.current) return;
      attempts += 1;
      core.getAgentStatus().then(
        (next) => {
          if (generation !== signIn.current) return;
          setStatus(next);
          if (next?.connected) {
            setError(null);
            setOpenFailed(false);
            stopConnecting();
            focusWindow();
          } else if (attempts >= SIGN_IN_POLL_ATTEMPTS) {
            setError("ChatGPT sign-in timed out. Try again.");
            setOpenFailed(false);
            stopConnecting();
          } else {
            setTimeout(attempt, SIGN_IN_POLL_MS);
          }
        },
        () => {
          if (generation !== signIn.current) return;
          if (attempts >= SIGN_IN_POLL_ATTEMPTS) {
            setError("Could not confirm ChatGPT sign-in.");
            setOpenFailed(false);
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
    if (error && !openFailed) {
      setStatus(null);
      setError(null);
      setAccountRetry((n) => n + 1);
      return;
    }
    if (connectingRef.current || status?.cliAvailable === false) return;
    connectingRef.current = true;
    setConnecting(true);
    setError(null);
    setOpenFailed(false);
    const generation = ++signIn.current;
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
        let opened = true;
        if (authUrl) {
          try {
            await openUrl(authUrl);
          } catch {
            opened = false;
            if (mounted.current) {
              setError(`Open this URL to sign in: ${authUrl}`);
              setOpenFailed(true);
            }
          }
        }
        if (next?.connected) {
          stopConnecting();
          focusWindow();
          return;
        }
        // The poll still sees a sign-in done at the address shown; the button is free meanwhile
        // for another try where the opener failed.
        if (!opened) stopConnecting();
        pollSignIn(generation);
      } catch (cause) {
        setError(normalizeErrorText(cause, "Could not update ChatGPT connection."));
        setOpenFailed(false);
        stopConnecting();
      }
    })();
  }, [error, openFailed, status, mounted, pollSignIn, stopConnecting]);

  return { status, error, connecting, press };
}
