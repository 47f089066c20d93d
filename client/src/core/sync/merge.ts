// Merging the server's changes into local rows. A local change the server has not accepted yet
// (dirty 1) is never overwritten by the feed.
import { nowIso } from '../dates'
import { isEntityStore, requestDone, transactionDone, type Row } from '../store'
import type { ChangeItem } from './endpoints'

function replaced(change: ChangeItem): Row {
  return {
    ...change.payload,
    id: String(change.entity_id),
    base_revision: change.revision,
    server_seq: change.server_seq,
    deleted_at: null,
    dirty: 0,
  }
}

/** Merges one change inside the caller's transaction, which must cover the change's store. */
export async function mergeChangeIn(transaction: IDBTransaction, change: ChangeItem): Promise<void> {
  if (!isEntityStore(change.entity_type)) return
  const rows = transaction.objectStore(change.entity_type)
  const id = String(change.entity_id)
  const stored = (await requestDone(rows.get(id))) as Row | undefined
  if (change.action === 'delete') {
    if (!stored) {
      rows.put({ id, base_revision: change.revision, server_seq: change.server_seq, deleted_at: nowIso(), dirty: 0 })
    } else if (stored.dirty !== 1) {
      rows.put({ ...stored, deleted_at: nowIso(), dirty: 0, base_revision: change.revision, server_seq: change.server_seq })
    }
    return
  }
  if (!stored) {
    rows.put(replaced(change))
  } else if (stored.dirty === 1) {
    rows.put({ ...stored, server_seq: change.server_seq })
  } else if (stored.deleted_at != null) {
    if (change.revision > (stored.base_revision ?? 0)) rows.put(replaced(change))
    else rows.put({ ...stored, server_seq: change.server_seq })
  } else {
    rows.put(replaced(change))
  }
}

export async function applyChange(database: IDBDatabase, change: ChangeItem): Promise<void> {
  if (!isEntityStore(change.entity_type)) return
  const transaction = database.transaction(change.entity_type, 'readwrite')
  const done = transactionDone(transaction)
  await mergeChangeIn(transaction, change)
  await done
}
