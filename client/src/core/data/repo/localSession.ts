// The local session: the device id, and opening the signed-in user's local data after sign-in and at
// start (binding the store, the first download, the sync loop).
import { reportDropped } from '../../dropped'
import { session } from '../session'
import { readStored, writeStored } from '../storage'
import { bindUser, ensureLocalDb, entityStores, initDevice, newId } from '../store'
import { syncEngine } from '../sync'
import { downloadFirst } from './firstDownload'
import { announcer } from '../../announcer'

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
  return (await syncEngine.cursor()) === 0 && (await hasLocalRows())
}

const sessionOpened = announcer('local session opened')

/** Heard once a signed-in session's local data is open and its sync loop started. */
export const onLocalSessionOpened = sessionOpened.listen

export async function initLocalSession(): Promise<void> {
  await initDevice(ensureDeviceId())
  const userId = session.user?.id
  if (userId != null && userId !== '') {
    try {
      await bindUser(String(userId))
    } catch (error) {
      // the session still opens on the store as it is
      reportDropped('local session: bind user', error)
    }
  }
  if ((await syncEngine.cursor()) === 0 && !(await hasLocalRows())) await downloadFirst()
  syncEngine.start()
  sessionOpened.announce()
}
