// Upload of all local data: every live row without a pending operation is queued as a create, the
// outbox is pushed until it is empty, and the server is then told this device holds the master copy.
import { session } from '../session'
import { reportUnlessOffline } from '../../dropped'
import { abandon, ensureLocalDb, entityStores, OUTBOX, readOutbox, requestDone, transactionDone, type Row } from '../store'
import { addOpIn, stripBookkeeping } from '../store/outbox'
import { pendingEntriesIn, resetOutboxIndex } from '../store/outboxIndex'
import { markCloudMaster } from '../../endpoints/sync'
import { pushOutbox, type PushCounts } from './push'

export const MAX_UPLOAD_PASSES = 40
const QUEUE_CHUNK = 500

export async function uploadAllLocal(onProgress?: (done: number, total: number) => void): Promise<PushCounts> {
  const database = await ensureLocalDb()
  // Signed out, nothing could be pushed, and queuing would only mark rows dirty for another account.
  if (!database || !session.isLoggedIn) return { pushed: 0, conflicts: 0 }
  const live: { store: (typeof entityStores)[number]; row: Row }[] = []
  for (const store of entityStores) {
    const rows = (await requestDone(database.transaction(store, 'readonly').objectStore(store).getAll())) as Row[]
    for (const row of rows) if (row.deleted_at == null) live.push({ store, row })
  }
  // Rows are queued in chunks, each chunk with its operations in one transaction.
  let done = 0
  for (let start = 0; start < live.length; start += QUEUE_CHUNK) {
    const chunk = live.slice(start, start + QUEUE_CHUNK)
    const transaction = database.transaction([...new Set(chunk.map((entry) => entry.store)), OUTBOX], 'readwrite')
    const finished = transactionDone(transaction)
    const outbox = transaction.objectStore(OUTBOX)
    try {
      for (const { store, row: listed } of chunk) {
        // Read again here: a pull or an accepted push may have changed the row since it was listed.
        const row = (await requestDone(transaction.objectStore(store).get(listed.id))) as Row | undefined
        if (!row || row.deleted_at != null || (await pendingEntriesIn(outbox, store, row.id)).length > 0) continue
        await addOpIn(outbox, { entity_type: store, entity_id: row.id, action: 'create', payload: stripBookkeeping(row), base_revision: null })
        transaction.objectStore(store).put({ ...row, dirty: 1 })
      }
      await finished
    } catch (error) {
      resetOutboxIndex()
      abandon(transaction, finished)
      throw error
    }
    for (let i = 0; i < chunk.length; i++) onProgress?.(++done, live.length)
  }
  const total: PushCounts = { pushed: 0, conflicts: 0 }
  let anyConflict = false
  let pendingLeft = 0
  for (let pass = 0; pass < MAX_UPLOAD_PASSES; pass++) {
    const counts = await pushOutbox()
    total.pushed += counts.pushed
    total.conflicts += counts.conflicts
    pendingLeft = (await readOutbox(database)).filter((entry) => entry.op.status === 'pending').length
    if (counts.conflicts > 0) anyConflict = true
    if (counts.conflicts > 0 || pendingLeft === 0 || counts.pushed === 0) break
  }
  if (!anyConflict && pendingLeft === 0) await markCloudMaster().catch((error: unknown) => reportUnlessOffline('upload: cloud master mark', error))
  return total
}
