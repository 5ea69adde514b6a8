// Code a screen needs only after its first paint (a drop-down's menu, a dialog): loaded once, in
// a chunk of its own, and rendered from the module cache as soon as it is there.
import { useEffect, useState } from "react";

export interface Deferred<T> {
  /** The loaded value, or null before it has arrived. */
  current(): T | null;
  /** Starts loading (once); a failed load is tried again by the next call. */
  load(): Promise<T>;
}

export function deferred<T>(importer: () => Promise<T>): Deferred<T> {
  let value: T | null = null;
  let loading: Promise<T> | null = null;
  return {
    current: () => value,
    load() {
      if (!loading) {
        loading = importer().then(
          (loaded) => (value = loaded),
          (error: unknown) => {
            loading = null;
            throw error;
          },
        );
      }
      return loading;
    },
  };
}

/** The deferred value, loading it from the first render and rendering again once it is there. */
export function useDeferred<T>(code: Deferred<T>): T | null {
  const [value, setValue] = useState<T | null>(() => code.current());
  useEffect(() => {
    if (value) return;
    let live = true;
    code.load().then(
      (loaded) => live && setValue(() => loaded),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [code, value]);
  return value;
}
