// The first download, and a download again: every entity store is replaced by the server's snapshot;
// the outbox stays.
import { entityStores, isEntityStore, markChanged, META } from '../store'
import { ownedWrite, type SyncSession } from './owner'
import type { SyncWire } from './wire'

export async function download(database: IDBDatabase, wire: SyncWire, session: SyncSession, owner: string | null): Promise<void> {
  const snapshot = await wire.bootstrap()
  await ownedWrite(database, entityStores, session, owner, (transaction) => {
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
  })
}
