// Browser storage that may refuse (private mode, a full quota, storage switched off): reads then answer
// null and writes do nothing, so a refusal only costs what was to be remembered.

export type StorageArea = 'local' | 'session'

function area(which: StorageArea): Storage | null {
  try {
    return which === 'local' ? window.localStorage : window.sessionStorage
  } catch {
    // not a drop: a storage switched off answers no area
    return null
  }
}

export function readStored(key: string, which: StorageArea = 'local'): string | null {
  try {
    return area(which)?.getItem(key) ?? null
  } catch {
    // not a drop: a refused read is a value never stored
    return null
  }
}

/** Answers false when the storage refused the value. */
export function writeStored(key: string, value: string, which: StorageArea = 'local'): boolean {
  try {
    const storage = area(which)
    if (!storage) return false
    storage.setItem(key, value)
    return true
  } catch {
    // not a drop: the caller hears the refusal as false
    return false
  }
}

export function removeStored(key: string, which: StorageArea = 'local'): void {
  try {
    area(which)?.removeItem(key)
  } catch {
    // not a drop: a value that cannot be removed cannot be read back either
  }
}
