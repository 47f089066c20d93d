// Where each entity's pending operations lie in the outbox. The store has no indexes, and reading the
// whole outbox on every write makes each write as slow as the queue is long; this map is filled by one
// scan per page and kept up to date by the writes. Outbox keys only grow, so operations queued by
// another page are found by looking past the highest key seen; every key is checked against the store
// before it is used, so a stale entry can never stand for an operation that is gone or changed.
import { requestDone } from './db'
import type { EntityStore, OutboxEntry, OutboxOp } from './types'

const keysByEntity = new Map<string, Set<number>>()
let highestKey = -Infinity
let loaded = false

function entityKey(store: string, id: string): string {
  return `${store}\u0000${id}`
}

function remember(key: number, op: OutboxOp): void {
  if (key > highestKey) highestKey = key
  if (op.status !== 'pending') return
  const name = entityKey(op.entity_type, op.entity_id)
  let keys = keysByEntity.get(name)
  if (!keys) keysByEntity.set(name, (keys = new Set()))
  keys.add(key)
}

/** Forget everything; the next use scans the outbox again (after a clear or an aborted write). */
export function resetOutboxIndex(): void {
  keysByEntity.clear()
  highestKey = -Infinity
  loaded = false
}

async function scanFrom(outbox: IDBObjectStore, fromKey: number | null): Promise<void> {
  const range = fromKey === null ? null : IDBKeyRange.lowerBound(fromKey, true)
  const [keys, ops] = await Promise.all([requestDone(outbox.getAllKeys(range)), requestDone(outbox.getAll(range))])
  keys.forEach((key, i) => remember(key as number, ops[i] as OutboxOp))
}

async function catchUp(outbox: IDBObjectStore): Promise<void> {
  if (!loaded) {
    keysByEntity.clear()
    highestKey = -Infinity
    await scanFrom(outbox, null)
    loaded = true
    return
  }
  await scanFrom(outbox, Number.isFinite(highestKey) ? highestKey : null)
}

/** The entity's pending operations in key order, read inside the caller's transaction. */
export async function pendingEntriesIn(outbox: IDBObjectStore, store: EntityStore, id: string): Promise<OutboxEntry[]> {
  await catchUp(outbox)
  const keys = keysByEntity.get(entityKey(store, id))
  if (!keys || keys.size === 0) return []
  const entries: OutboxEntry[] = []
  for (const key of [...keys].sort((a, b) => a - b)) {
    const op = (await requestDone(outbox.get(key))) as OutboxOp | undefined
    if (op && op.status === 'pending' && op.entity_type === store && op.entity_id === id) entries.push({ key, op })
    else keys.delete(key)
  }
  return entries
}

/** Records a write the caller made to the outbox inside its transaction. */
export function noteOutboxWrite(key: number, op: OutboxOp): void {
  if (!loaded) return
  if (op.status === 'pending') remember(key, op)
  else keysByEntity.get(entityKey(op.entity_type, op.entity_id))?.delete(key)
}

export function noteOutboxDelete(key: number, op: Pick<OutboxOp, 'entity_type' | 'entity_id'>): void {
  keysByEntity.get(entityKey(op.entity_type, op.entity_id))?.delete(key)
}
