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
async function outboxWrite<T>(database: IDBDatabase, write: (outbox: IDBObjectStore) => Promise<T>): Promise<T> {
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

// Operations being pushed right now: a create in flight is no longer "never seen by the server".
const inFlight = new Set<number>()

export function markInFlight(keys: number[]): void {
  for (const key of keys) inFlight.add(key)
}

export function clearInFlight(keys: number[]): void {
  for (const key of keys) inFlight.delete(key)
}

export function isInFlight(key: number): boolean {
  return inFlight.has(key)
}
