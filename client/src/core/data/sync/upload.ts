// Upload of all local data, first half: every live row without a pending operation is queued as a
// create. The engine then pushes the outbox until nothing is pending, and tells the server this device
// holds the master copy.
import { entityStores, OUTBOX, requestDone, type Row } from '../store'
import { addOpIn, stripBookkeeping } from '../store/outbox'
import { pendingEntriesIn, resetOutboxIndex } from '../store/outboxIndex'
import { ownedWrite, type SyncSession } from './owner'

const QUEUE_CHUNK = 500

export async function queueAllLocal(
  database: IDBDatabase,
  session: SyncSession,
  owner: string | null,
  onProgress?: (done: number, total: number) => void,
): Promise<void> {
  const live: { store: (typeof entityStores)[number]; row: Row }[] = []
  for (const store of entityStores) {
    const rows = (await requestDone(database.transaction(store, 'readonly').objectStore(store).getAll())) as Row[]
    for (const row of rows) if (row.deleted_at == null) live.push({ store, row })
  }
  // Rows are queued in chunks, each chunk with its operations in one transaction.
  let done = 0
  for (let start = 0; start < live.length; start += QUEUE_CHUNK) {
    const chunk = live.slice(start, start + QUEUE_CHUNK)
    const stores = [...new Set(chunk.map((entry) => entry.store)), OUTBOX]
    await ownedWrite(
      database,
      stores,
      session,
      owner,
      async (transaction) => {
        const outbox = transaction.objectStore(OUTBOX)
        for (const { store, row: listed } of chunk) {
          // Read again here: a pull or an accepted push may have changed the row since it was listed.
          const row = (await requestDone(transaction.objectStore(store).get(listed.id))) as Row | undefined
          if (!row || row.deleted_at != null || (await pendingEntriesIn(outbox, store, row.id)).length > 0) continue
          await addOpIn(outbox, { entity_type: store, entity_id: row.id, action: 'create', payload: stripBookkeeping(row), base_revision: null })
          transaction.objectStore(store).put({ ...row, dirty: 1 })
        }
      },
      resetOutboxIndex,
    )
    for (let i = 0; i < chunk.length; i++) onProgress?.(++done, live.length)
  }
}
