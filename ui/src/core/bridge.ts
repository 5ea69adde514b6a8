// The page's one way to the core: `coreRequest` (one request with a time-out) and
// `subscribeCoreEvents` (the one core event). The bridge is chosen again for every call, so a
// bridge injected after load is used: the native HUD bridge first, then the desktop shell's IPC
// (only when it was present at load), else none.
import {
  CoreEventSubscriptionError,
  CoreRequestFailedError,
  CoreRuntimeUnavailableError,
  CoreTimeoutError,
} from "./errors";
import { shellPresentAtLoad } from "./runtime";

export const CORE_EVENT = "orvix-core-event";
export const CORE_COMMAND = "core_request";
export const DEFAULT_TIMEOUT_MS = 4000;

export type CoreParams = Record<string, unknown>;
export type CoreEventPayload = { type?: string } & Record<string, unknown>;
export type CoreEventHandler = (payload: CoreEventPayload) => void;

export interface CoreBridge {
  request(method: string, params: CoreParams): Promise<unknown>;
  subscribe(eventName: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export function chooseCoreBridge(win: Window, shellAtLoad: boolean): CoreBridge | null {
  const native = win.__ORVIX_NATIVE_HUD__;
  if (native) {
    return {
      request: (method, params) => native.request(method, params),
      subscribe: async (eventName, handler) => native.subscribe(eventName, handler),
    };
  }
  const shell = win.__ORVIX_SHELL__;
  if (shellAtLoad && shell) {
    return {
      request: (method, params) => shell.invoke(CORE_COMMAND, { method, params }),
      subscribe: (eventName, handler) => shell.listen(eventName, (event) => handler(event.payload)),
    };
  }
  return null;
}

export interface RequestOptions {
  /** Milliseconds; 0, a negative or a non-finite value waits without limit. Default 4000. */
  timeoutMs?: number;
}

export interface CoreClient {
  coreRequest<T = unknown>(method: string, params?: CoreParams, options?: RequestOptions): Promise<T>;
  subscribeCoreEvents(handler: CoreEventHandler): Promise<() => void>;
}

/** A client over a bridge finder; the page uses the one bound to `window` below. */
export function createCoreClient(findBridge: () => CoreBridge | null): CoreClient {
  async function coreRequest<T>(method: string, params: CoreParams = {}, options: RequestOptions = {}) {
    const bridge = findBridge();
    if (!bridge) throw new CoreRuntimeUnavailableError(method);
    const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    let call: Promise<unknown>;
    try {
      call = Promise.resolve(bridge.request(method, params));
    } catch (cause) {
      throw new CoreRequestFailedError(method, cause);
    }
    const answered = call.then(
      (value) => value as T,
      (cause: unknown) => {
        throw new CoreRequestFailedError(method, cause);
      },
    );
    if (!(Number.isFinite(timeoutMs) && timeoutMs > 0)) return answered;

    let timer: ReturnType<typeof setTimeout> | undefined;
    const timedOut = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new CoreTimeoutError(method, timeoutMs)), timeoutMs);
    });
    // A late answer is dropped, not cancelled; keep its rejection from going unhandled.
    answered.catch(() => undefined);
    try {
      return await Promise.race([answered, timedOut]);
    } finally {
      clearTimeout(timer);
    }
  }

  async function subscribeCoreEvents(handler: CoreEventHandler): Promise<() => void> {
    const bridge = findBridge();
    if (!bridge) throw new CoreRuntimeUnavailableError(CORE_EVENT);
    try {
      const unsubscribe = await bridge.subscribe(CORE_EVENT, (payload) =>
        handler((payload ?? {}) as CoreEventPayload),
      );
      return typeof unsubscribe === "function" ? unsubscribe : () => undefined;
    } catch (cause) {
      throw new CoreEventSubscriptionError(CORE_EVENT, cause);
    }
  }

  return { coreRequest, subscribeCoreEvents };
}

let shellAtLoad = shellPresentAtLoad;

/** Tests stand in a shell as if the page had found it at load. */
export function setShellPresentAtLoadForTests(present: boolean): void {
  shellAtLoad = present;
}

const pageClient = createCoreClient(() => chooseCoreBridge(window, shellAtLoad));

export const coreRequest = pageClient.coreRequest;
export const subscribeCoreEvents = pageClient.subscribeCoreEvents;
