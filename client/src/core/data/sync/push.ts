// One push: the first pending operations of the outbox, and their answers stored. An operation
// rewritten while its push was in flight stays pending, now based on the revision the server just
// gave, so its newer change still reaches the server.
import { ApiError } from '../../apiError'
import { markChanged, newId, OUTBOX, readOutbox, requestDone, type OutboxEntry, type OutboxOp, type Row } from '../store'
import { deleteOpIn, endSending, putOpIn, SENDING_LEASE_MS, takeForSending } from '../store/outbox'
import { pendingEntriesIn, resetOutboxIndex } from '../store/outboxIndex'
import { lowerCursorIn } from './cursor'
import { ownedWrite, type SyncSession } from './owner'
import type { PushedOperation, PushResult, SyncWire } from './wire'

export const PUSH_BATCH_SIZE = 200

/** The server's refusal of a batch that would grow an account at its storage limit. */
export const STORAGE_FULL = 41301

export interface PushCounts {
  pushed: number
  conflicts: number
}

export interface PushContext {
  database: IDBDatabase
  wire: SyncWire
  session: SyncSession
  deviceId: string | null
}

function wireForm(op: OutboxOp): PushedOperation {
  const { op_id, entity_type, entity_id, action, payload, base_revision, client_ts } = op
  return { op_id, entity_type, entity_id, action, payload, base_revision, client_ts }
}

function sameChange(a: OutboxOp, b: OutboxOp): boolean {
  return a.action === b.action && a.base_revision === b.base_revision && JSON.stringify(a.payload) === JSON.stringify(b.payload)
}

async function storeAccepted(transaction: IDBTransaction, sent: OutboxEntry, result: PushResult): Promise<void> {
  const { entity_type: store, entity_id: id } = sent.op
  const movedTo = typeof result.entity_id === 'string' && result.entity_id !== '' && result.entity_id !== id ? result.entity_id : null
  const rows = transaction.objectStore(store)
  const outbox = transaction.objectStore(OUTBOX)
  const current = (await requestDone(outbox.get(sent.key))) as OutboxOp | undefined
  if (current && current.status === 'pending' && sameChange(current, sent.op)) deleteOpIn(outbox, { key: sent.key, op: current })
  const row = (await requestDone(rows.get(id))) as Row | undefined
  const revision = result.revision ?? row?.base_revision ?? null
  const serverSeq = result.server_seq ?? row?.server_seq ?? null
  // Whatever is still pending for the entity was written after this push left: it follows the
  // accepted state, and the server already holds the row, so a create becomes an update.
  const later = await pendingEntriesIn(outbox, store, id)
  for (const entry of later) {
    const rebased: OutboxOp = { ...entry.op, base_revision: revision }
    if (entry.op.action === 'create') rebased.action = 'update'
    if (entry.key === sent.key) rebased.op_id = newId()
    putOpIn(outbox, entry.key, rebased)
  }
  if (!row) return
  // A pull (of another page on this database) passed a newer change of the row while this answer was
  // on its way: the row is marked clean at the older revision, and the cursor goes back before the
  // newer change, so the next pull brings it.
  const passed = typeof row.server_seq === 'number' && typeof serverSeq === 'number' && row.server_seq > serverSeq && later.length === 0
  if (passed) await lowerCursorIn(transaction, row.server_seq! - 1)
  const clean: Row = { ...row, base_revision: revision, server_seq: serverSeq, dirty: later.length > 0 ? 1 : 0 }
  if (movedTo) {
    // A row the server keeps under another id is a changed family row: summaries of it are rebuilt.
    rows.delete(id)
    rows.put({ ...clean, id: movedTo })
    markChanged(transaction)
  } else {
    rows.put(clean)
  }
}

async function storeRefused(transaction: IDBTransaction, sent: OutboxEntry, result: PushResult): Promise<void> {
  const outbox = transaction.objectStore(OUTBOX)
  const current = (await requestDone(outbox.get(sent.key))) as OutboxOp | undefined
  // A refused change that was rewritten meanwhile is not the one refused: the newer one stays pending.
  if (current && current.status === 'pending' && sameChange(current, sent.op)) {
    putOpIn(outbox, sent.key, {
      ...current,
      status: result.status === 'conflict' ? 'conflict' : 'error',
      error: result.error,
      conflict_type: result.conflict_type,
    })
  }
}

async function send(context: PushContext, owner: string | null, batch: OutboxEntry[]): Promise<PushCounts> {
  const { database, wire, session, deviceId } = context
  const answer = await wire.push(
    deviceId,
    batch.map((entry) => wireForm(entry.op)),
  )
  const byOpId = new Map(batch.map((entry) => [entry.op.op_id, entry]))
  const counts: PushCounts = { pushed: 0, conflicts: 0 }
  for (const result of answer?.results ?? []) {
    const sent = byOpId.get(result?.op_id)
    if (!sent) continue
    byOpId.delete(result.op_id)
    const accepted = result.status === 'accepted'
    if (accepted) counts.pushed++
    else counts.conflicts++
    // The outbox index follows the writes as they are made: a transaction that does not commit
    // leaves it to be read again, or an operation it forgot would be queued twice.
    await ownedWrite(
      database,
      accepted ? [sent.op.entity_type, OUTBOX] : [OUTBOX],
      session,
      owner,
      (transaction) => (accepted ? storeAccepted(transaction, sent, result) : storeRefused(transaction, sent, result)),
      resetOutboxIndex,
    )
  }
  return counts
}

/** The pending operations of the outbox, in queue order. */
export async function pendingEntries(database: IDBDatabase): Promise<OutboxEntry[]> {
  return (await readOutbox(database)).filter((entry) => entry.op.status === 'pending')
}

/**
 * Sends the first pending operations and stores their answers. An account at its storage limit
 * refuses a batch that grows it: the batch's deletes, which free room, are then sent alone, so that
 * they are not held behind the operations that cannot go; the refusal still reaches the caller.
 */
export async function pushBatch(context: PushContext, owner: string | null): Promise<PushCounts> {
  const until = Date.now() + SENDING_LEASE_MS
  const batch = await takeForSending(context.database, PUSH_BATCH_SIZE, until)
  if (batch.length === 0) return { pushed: 0, conflicts: 0 }
  try {
    return await send(context, owner, batch)
  } catch (error) {
    const deletes = batch.filter((entry) => entry.op.action === 'delete')
    if (!(error instanceof ApiError && error.code === STORAGE_FULL) || deletes.length === 0 || deletes.length === batch.length) throw error
    await send(context, owner, deletes)
    throw error
  } finally {
    const keys = batch.map((entry) => entry.key)
    // not a drop: a mark that cannot be taken off (the page's database closed) ends with its lease
    await endSending(context.database, keys, until).catch(() => {})
  }
}
