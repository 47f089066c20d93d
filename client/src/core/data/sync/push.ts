// Pushing the outbox. Only one push runs at a time: a push asked for meanwhile waits and then reads the
// outbox afresh, so an operation is never sent twice at once. An operation rewritten while its push was
// in flight stays pending, now based on the revision the server just gave, so its newer change still
// reaches the server.
import { session } from '../session'
import {
  abandon,
  currentDeviceId,
  ensureLocalDb,
  markChanged,
  META,
  newId,
  OUTBOX,
  readOutbox,
  requestDone,
  transactionDone,
  type OutboxEntry,
  type OutboxOp,
  type Row,
} from '../store'
import { clearInFlight, deleteOpIn, markInFlight, putOpIn } from '../store/outbox'
import { pendingEntriesIn, resetOutboxIndex } from '../store/outboxIndex'
import { pushOperations, type PushedOperation, type PushResult } from '../../endpoints/sync'
import { assertOwnerIn, sessionOwner } from './owner'

export const PUSH_BATCH_SIZE = 200

export interface PushCounts {
  pushed: number
  conflicts: number
}

function wireForm(op: OutboxOp): PushedOperation {
  const { op_id, entity_type, entity_id, action, payload, base_revision, client_ts } = op
  return { op_id, entity_type, entity_id, action, payload, base_revision, client_ts }
}

function sameChange(a: OutboxOp, b: OutboxOp): boolean {
  return a.action === b.action && a.base_revision === b.base_revision && JSON.stringify(a.payload) === JSON.stringify(b.payload)
}

/**
 * Runs `work` in a write transaction over `stores` and the meta store, while the push's owner still
 * owns the store. The outbox index follows the writes as they are made: a transaction that does not
 * commit leaves it to be read again, or an operation it forgot would be queued twice.
 */
async function storeAnswer(database: IDBDatabase, stores: string[], owner: string | null, work: (transaction: IDBTransaction) => Promise<void>): Promise<void> {
  const transaction = database.transaction([...stores, META], 'readwrite')
  const done = transactionDone(transaction)
  try {
    await assertOwnerIn(transaction, owner)
    await work(transaction)
    await done
  } catch (error) {
    resetOutboxIndex()
    abandon(transaction, done)
    throw error
  }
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
  if (row) {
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

async function pushOnce(): Promise<PushCounts> {
  const database = await ensureLocalDb()
  if (!database || !session.isLoggedIn) return { pushed: 0, conflicts: 0 }
  const owner = sessionOwner()
  const batch = (await readOutbox(database)).filter((entry) => entry.op.status === 'pending').slice(0, PUSH_BATCH_SIZE)
  if (batch.length === 0) return { pushed: 0, conflicts: 0 }
  const keys = batch.map((entry) => entry.key)
  markInFlight(keys)
  try {
    const answer = await pushOperations(
      currentDeviceId(),
      batch.map((entry) => wireForm(entry.op)),
    )
    const byOpId = new Map(batch.map((entry) => [entry.op.op_id, entry]))
    let pushed = 0
    let conflicts = 0
    for (const result of answer?.results ?? []) {
      const sent = byOpId.get(result?.op_id)
      if (!sent) continue
      byOpId.delete(result.op_id)
      if (result.status === 'accepted') {
        pushed++
        await storeAnswer(database, [sent.op.entity_type, OUTBOX], owner, (transaction) => storeAccepted(transaction, sent, result))
      } else {
        conflicts++
        await storeAnswer(database, [OUTBOX], owner, (transaction) => storeRefused(transaction, sent, result))
      }
    }
    return { pushed, conflicts }
  } finally {
    clearInFlight(keys)
  }
}

let waiting: Promise<PushCounts> | null = null
let queue: Promise<unknown> = Promise.resolve()

/** Pushes the first pending operations; joins a push that is waiting to start rather than adding another. */
export function pushOutbox(): Promise<PushCounts> {
  if (waiting) return waiting
  const next = queue.then(() => {
    waiting = null
    return pushOnce()
  })
  waiting = next
  // not a drop: the caller of this push hears its failure; the queue only keeps the order
  queue = next.catch(() => {})
  return next
}
