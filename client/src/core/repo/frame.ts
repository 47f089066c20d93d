// The repository frame: the device id, opening the local session after sign-in and at start, and the
// write pattern every repository operation uses (write locally, then one background push).
import { session } from '../session'
import { readStored, writeStored } from '../storage'
import { bindUser, ensureLocalDb, entityStores, initDevice, newId } from '../store'
import { getCursor, pushOutbox, startSyncLoop } from '../sync'
import { downloadFirst } from './firstDownload'
import { announcer } from '../announcer'

const DEVICE_KEY = 'tarnoveli_device_id'

export function ensureDeviceId(): string {
  const stored = readStored(DEVICE_KEY)
  if (stored) return stored
  const id = newId()
  writeStored(DEVICE_KEY, id)
  return id
}

/** True when any entity store holds a live row; stops at the first one found. */
export async function hasLocalRows(): Promise<boolean> {
  const database = await ensureLocalDb()
  if (!database) return false
  for (const name of entityStores) {
    const found = await new Promise<boolean>((resolve, reject) => {
      const request = database.transaction(name, 'readonly').objectStore(name).openCursor()
      request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'))
      request.onsuccess = () => {
        const cursor = request.result
        if (!cursor) return resolve(false)
        if ((cursor.value as { deleted_at?: unknown }).deleted_at == null) return resolve(true)
        cursor.continue()
      }
    })
    if (found) return true
  }
  return false
}

export async function shouldPromptUploadAll(): Promise<boolean> {
  return (await getCursor()) === 0 && (await hasLocalRows())
}

const sessionOpened = announcer()

/** Heard once a signed-in session's local data is open and its sync loop started. */
export const onLocalSessionOpened = sessionOpened.listen

export async function initLocalSession(): Promise<void> {
  await initDevice(ensureDeviceId())
  const userId = session.user?.id
  if (userId != null && userId !== '') {
    try {
      await bindUser(String(userId))
    } catch (error) {
      console.warn('[local_repo] bindLocalSession failed; continuing', error)
    }
  }
  if ((await getCursor()) === 0 && !(await hasLocalRows())) await downloadFirst()
  startSyncLoop()
  sessionOpened.announce()
}

/** Runs a local write; once it has succeeded, one background push carries it to the server. */
export async function writeLocal<T>(write: () => Promise<T>): Promise<T> {
  const result = await write()
  pushOutbox().catch(() => {})
  return result
}
