// Merging the server's changes into local rows. A local change the server has not accepted yet
// (dirty 1) is never overwritten by the feed.
import { nowIso } from '../../dates'
import { isEntityStore, markChanged, META, requestDone, transactionDone, type EntityStore, type Row } from '../store'
import type { ChangeItem } from './wire'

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

/** The row after the change, or null when the stored row stays as it is. */
export function mergedRow(stored: Row | undefined, change: ChangeItem): Row | null {
  if (change.action === 'delete') {
    if (!stored) {
      return { id: String(change.entity_id), base_revision: change.revision, server_seq: change.server_seq, deleted_at: nowIso(), dirty: 0 }
    }
    if (stored.dirty === 1) return null
    return { ...stored, deleted_at: nowIso(), dirty: 0, base_revision: change.revision, server_seq: change.server_seq }
  }
  if (!stored) return replaced(change)
  if (stored.dirty === 1) return { ...stored, server_seq: change.server_seq }
  if (stored.deleted_at != null) {
    return change.revision > (stored.base_revision ?? 0) ? replaced(change) : { ...stored, server_seq: change.server_seq }
  }
  return replaced(change)
}

/**
 * Merges changes in feed order inside the caller's transaction, which must cover their stores. The
 * stored rows are read all at once; a row changed twice in the batch is merged from its first result.
 */
export async function mergeChangesIn(transaction: IDBTransaction, changes: ChangeItem[]): Promise<void> {
  const known = changes.filter((change) => isEntityStore(change.entity_type))
  const keyOf = (change: ChangeItem) => `${change.entity_type}\u0000${String(change.entity_id)}`
  const rows = new Map<string, Row | undefined>()
  await Promise.all(
    [...new Map(known.map((change) => [keyOf(change), change])).values()].map(async (change) => {
      const store = transaction.objectStore(change.entity_type as EntityStore)
      rows.set(keyOf(change), (await requestDone(store.get(String(change.entity_id)))) as Row | undefined)
    }),
  )
  for (const change of known) {
    const next = mergedRow(rows.get(keyOf(change)), change)
    if (!next) continue
    rows.set(keyOf(change), next)
    transaction.objectStore(change.entity_type as EntityStore).put(next)
  }
}

export async function applyChange(database: IDBDatabase, change: ChangeItem): Promise<void> {
  if (!isEntityStore(change.entity_type)) return
  const transaction = database.transaction([change.entity_type, META], 'readwrite')
  const done = transactionDone(transaction)
  await mergeChangesIn(transaction, [change])
  markChanged(transaction)
  await done
}
