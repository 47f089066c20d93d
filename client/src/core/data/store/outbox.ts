// The outbox: at most one pending operation per entity, in queue order by key.
import { nowIso } from '../../dates'
import { abandon, ensureLocalDb, newId, requestDone, transactionDone } from './db'
import { noteOutboxDelete, noteOutboxWrite, pendingEntriesIn, resetOutboxIndex } from './outboxIndex'
import { bookkeepingFields, OUTBOX, type EntityStore, type OpAction, type OutboxEntry, type OutboxOp } from './types'

export interface NewOp {
  op_id?: string
  entity_type: EntityStore
  entity_id: string
  action: OpAction
  payload: Record<string, unknown>
  base_revision: number | null
}

/** The row without its bookkeeping: the payload of an operation (the id travels as entity_id). */
export function stripBookkeeping(row: Record<string, unknown>): Record<string, unknown> {
  const copy: Record<string, unknown> = { ...row }
  for (const field of bookkeepingFields) delete copy[field]
  return copy
}

export async function addOpIn(outbox: IDBObjectStore, op: NewOp): Promise<number> {
  const record: OutboxOp = {
    op_id: op.op_id || newId(),
    entity_type: op.entity_type,
    entity_id: op.entity_id,
    action: op.action,
    payload: op.payload,
    base_revision: op.base_revision,
    client_ts: nowIso(),
    status: 'pending',
  }
  const key = (await requestDone(outbox.add(record))) as number
  noteOutboxWrite(key, record)
  return key
}

export function putOpIn(outbox: IDBObjectStore, key: number, op: OutboxOp): void {
  outbox.put(op, key)
  noteOutboxWrite(key, op)
}

export function deleteOpIn(outbox: IDBObjectStore, entry: OutboxEntry): void {
  outbox.delete(entry.key)
  noteOutboxDelete(entry.key, entry.op)
}

/**
 * Makes `next` the entity's one pending operation: the entry to keep (else the first pending one) is
 * rewritten in place, keeping its key, op_id and client_ts; the others go. Without one it is queued.
 */
export async function rewritePendingOpsIn(outbox: IDBObjectStore, pending: OutboxEntry[], next: NewOp, keep?: OutboxEntry): Promise<void> {
  const kept = keep ?? pending[0]
  if (!kept) {
    await addOpIn(outbox, next)
    return
  }
  putOpIn(outbox, kept.key, { ...kept.op, action: next.action, payload: next.payload, base_revision: next.base_revision })
  for (const entry of pending) if (entry.key !== kept.key) deleteOpIn(outbox, entry)
}

/** Any write to the outbox that went wrong leaves the in-memory map unsure; it is rebuilt. */
export async function outboxWrite<T>(database: IDBDatabase, write: (outbox: IDBObjectStore) => Promise<T>): Promise<T> {
  const transaction = database.transaction(OUTBOX, 'readwrite')
  const done = transactionDone(transaction)
  try {
    const result = await write(transaction.objectStore(OUTBOX))
    await done
    return result
  } catch (error) {
    resetOutboxIndex()
    abandon(transaction, done)
    throw error
  }
}

export async function pendingOpsOf(database: IDBDatabase, store: EntityStore, id: string): Promise<OutboxEntry[]> {
  const transaction = database.transaction(OUTBOX, 'readonly')
  return pendingEntriesIn(transaction.objectStore(OUTBOX), store, id)
}

export async function appendOp(database: IDBDatabase, op: NewOp): Promise<void> {
  await outboxWrite(database, (outbox) => addOpIn(outbox, op))
}

export async function rewritePendingOps(database: IDBDatabase, pending: OutboxEntry[], next: NewOp, keep?: OutboxEntry): Promise<void> {
  await outboxWrite(database, (outbox) => rewritePendingOpsIn(outbox, pending, next, keep))
}

/** Every outbox entry with its key, in queue order, read in one transaction. */
export async function readOutbox(database?: IDBDatabase | null): Promise<OutboxEntry[]> {
  const db = database ?? (await ensureLocalDb())
  if (!db) return []
  const outbox = db.transaction(OUTBOX, 'readonly').objectStore(OUTBOX)
  const [keys, ops] = await Promise.all([requestDone(outbox.getAllKeys()), requestDone(outbox.getAll())])
  return keys.map((key, i) => ({ key: key as number, op: ops[i] as OutboxOp }))
}

/**
 * How long a push's mark on its operations holds: far longer than a push waits for its answer (a
 * request that stops arriving fails within a stall deadline), and short enough that a mark left by
 * a page that ended mid-push does not stay for good.
 */
export const SENDING_LEASE_MS = 5 * 60_000

/**
 * Whether a push of some page of this database carries the operation now: a create on its way may
 * already be stored on the server. The mark lives in the outbox record, which every tab shares.
 */
export function isBeingSent(op: OutboxOp, now = Date.now()): boolean {
  return typeof op.sending_until === 'number' && op.sending_until > now
}

/**
 * Takes the first `limit` pending operations for a push and marks them as on their way until
 * `until`, in the transaction that reads them: a tab that removes a row meanwhile sees the mark.
 */
export async function takeForSending(database: IDBDatabase, limit: number, until: number): Promise<OutboxEntry[]> {
  return outboxWrite(database, async (outbox) => {
    const [keys, ops] = await Promise.all([requestDone(outbox.getAllKeys()), requestDone(outbox.getAll())])
    const taken: OutboxEntry[] = []
    for (let i = 0; i < keys.length && taken.length < limit; i++) {
      const op = ops[i] as OutboxOp
      if (op.status === 'pending') taken.push({ key: keys[i] as number, op: { ...op, sending_until: until } })
    }
    for (const entry of taken) putOpIn(outbox, entry.key, entry.op)
    return taken
  })
}

/** The push that marked these operations until `until` is over: what is left of them carries its mark no longer. */
export async function endSending(database: IDBDatabase, keys: readonly number[], until: number): Promise<void> {
  await outboxWrite(database, async (outbox) => {
    for (const key of keys) {
      const op = (await requestDone(outbox.get(key))) as OutboxOp | undefined
      // a later push (of another tab) that took the operation again keeps its own mark
      if (op?.sending_until !== until) continue
      const { sending_until: _, ...unmarked } = op
      putOpIn(outbox, key, unmarked)
    }
  })
}
