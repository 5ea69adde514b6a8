// Values the page keeps in its local storage, which may be unreadable (storage switched off, a
// private window): what cannot be read counts as not there, and a write that fails leaves the
// page's own state as it is.

/** Whether the key holds exactly "1". */
export function readStoredFlag(key: string, getStorage: () => Storage | null = () => window.localStorage): boolean {
  try {
    return getStorage()?.getItem(key) === "1";
  } catch {
    return false;
  }
}

/** Stores the value under the key; none removes it. Whether the storage took it. */
export function storeValue(key: string, value: string | null): boolean {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
    return true;
  } catch {
    // The page still knows.
    return false;
  }
}
