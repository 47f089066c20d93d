// The first download: every entity store is replaced by the server's snapshot; the outbox stays.
import { session } from '../session'
import { ensureLocalDb, entityStores, isEntityStore, META, transactionDone } from '../store'
import { fetchBootstrap } from './endpoints'

export async function bootstrapFromServer(): Promise<void> {
  const database = await ensureLocalDb()
  if (!database || !session.isLoggedIn) return
  const snapshot = await fetchBootstrap()
  const transaction = database.transaction([...entityStores, META], 'readwrite')
  const done = transactionDone(transaction)
  for (const name of entityStores) transaction.objectStore(name).clear()
  for (const [name, group] of Object.entries(snapshot.entities ?? {})) {
    if (!isEntityStore(name)) continue
    const rows = transaction.objectStore(name)
    for (const item of group?.items ?? []) {
      rows.put({
        ...item.payload,
        id: String(item.entity_id),
        base_revision: item.revision,
        server_seq: item.server_seq,
        deleted_at: null,
        dirty: 0,
      })
    }
  }
  transaction.objectStore(META).put({ key: 'cursor', value: snapshot.server_cursor ?? 0 })
  await done
}
