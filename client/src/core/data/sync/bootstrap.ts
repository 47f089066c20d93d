// The first download: every entity store is replaced by the server's snapshot; the outbox stays.
import { session } from '../session'
import { abandon, ensureLocalDb, entityStores, isEntityStore, markChanged, META, transactionDone } from '../store'
import { fetchBootstrap } from '../../endpoints/sync'
import { assertOwnerIn, sessionOwner } from './owner'

export async function bootstrapFromServer(): Promise<void> {
  const database = await ensureLocalDb()
  if (!database || !session.isLoggedIn) return
  const owner = sessionOwner()
  const snapshot = await fetchBootstrap()
  const transaction = database.transaction([...entityStores, META], 'readwrite')
  const done = transactionDone(transaction)
  try {
    await assertOwnerIn(transaction, owner)
  } catch (error) {
    abandon(transaction, done)
    throw error
  }
  for (const name of entityStores) transaction.objectStore(name).clear()
  for (const [name, group] of Object.entries(snapshot.entities ?? {})) {
    if (!isEntityStore(name)) continue
    const rows = transaction.objectStore(name)
    for (const item of group?.items ?? []) {
      // the parsed payload is this function's own: it becomes the row without a copy
      const row: Record<string, unknown> = item.payload && typeof item.payload === 'object' ? item.payload : {}
      row.id = String(item.entity_id)
      row.base_revision = item.revision
      row.server_seq = item.server_seq
      row.deleted_at = null
      row.dirty = 0
      rows.put(row)
    }
  }
  transaction.objectStore(META).put({ key: 'cursor', value: snapshot.server_cursor ?? 0 })
  markChanged(transaction)
  await done
}
