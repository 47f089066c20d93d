// Browser storage that may refuse (private mode, a full quota, storage switched off): reads then answer
// null and writes do nothing, so a refusal only costs what was to be remembered.

export type StorageArea = 'local' | 'session'

function area(which: StorageArea): Storage | null {
  try {
    return which === 'local' ? window.localStorage : window.sessionStorage
  } catch {
    return null
  }
}

export function readStored(key: string, which: StorageArea = 'local'): string | null {
  try {
    return area(which)?.getItem(key) ?? null
  } catch {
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
    return false
  }
}

export function removeStored(key: string, which: StorageArea = 'local'): void {
  try {
    area(which)?.removeItem(key)
  } catch {
    // a value that cannot be removed cannot be read back either
  }
}
