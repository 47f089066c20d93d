// The local store holds one user's data: another user's sign-in empties it, keeping only the device id.
import { clearAllStores, currentDeviceId, ensureLocalDb, metaGet, metaSet } from './db'
import { resetOutboxIndex } from './outboxIndex'
import { setSyncStatus } from './syncStatus'

export async function bindUser(userId: string): Promise<boolean> {
  const database = await ensureLocalDb()
  if (!database) return false
  const bound = await metaGet(database, 'bound_user_id')
  if (bound === userId) return false
  let wiped = false
  if (bound !== undefined) {
    const deviceId = currentDeviceId() ?? (await metaGet<string>(database, 'device_id'))
    await clearAllStores(database)
    resetOutboxIndex()
    if (deviceId) await metaSet(database, 'device_id', deviceId)
    await setSyncStatus('idle')
    wiped = true
  }
  await metaSet(database, 'bound_user_id', userId)
  return wiped
}
