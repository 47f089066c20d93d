// Reading and writing entity rows. A write stores the row and its one pending operation in the same
// transaction, so a row can never be left dirty without an operation that carries it to the server.
import { RepoError } from '../../apiError'
import { nowIso } from '../../dates'
import { rowRefusal } from '../../formLimits'
import { displacedRefusal, session } from '../session'
import { abandon, ensureLocalDb, markChangedBy, newId, requestDone, requireLocalDb, transactionDone, type RowChange } from './db'
import { addOpIn, deleteOpIn, isBeingSent, rewritePendingOpsIn, stripBookkeeping } from './outbox'
import { pendingEntriesIn, resetOutboxIndex } from './outboxIndex'
import { META, OUTBOX, type EntityStore, type OpAction, type OutboxEntry, type Row } from './types'

export type RowFilter = ((row: Row) => boolean) | Record<string, unknown>

function isLive(row: Row | undefined): row is Row {
  return row != null && row.deleted_at == null
}

function matches(row: Row, filter?: RowFilter): boolean {
  if (!filter) return true
  if (typeof filter === 'function') return filter(row)
  return Object.entries(filter).every(([field, value]) => row[field] === value)
}

export async function listLocal<T = Row>(store: EntityStore, filter?: RowFilter): Promise<T[]> {
  const database = await ensureLocalDb()
  if (!database) return []
  const rows = (await requestDone(database.transaction(store, 'readonly').objectStore(store).getAll())) as Row[]
  return rows.filter((row) => isLive(row) && matches(row, filter)) as T[]
}

export async function getRawRow<T = Row>(store: EntityStore, id: string): Promise<T | undefined> {
  const database = await ensureLocalDb()
  if (!database) return undefined
  return (await requestDone(database.transaction(store, 'readonly').objectStore(store).get(String(id)))) as T | undefined
}

export async function getLocal<T = Row>(store: EntityStore, id: string): Promise<T | undefined> {
  const row = await getRawRow<Row>(store, id)
  return isLive(row) ? (row as T) : undefined
}

/**
 * One change of a local write: a row to store (merged over the stored one) or a row to remove.
 * `fields`: the fields the write changes, for a row the server merges field by field (the
 * preferences): its operation carries only these, with those of the row's operation still pending,
 * so that it changes nothing another device set meanwhile.
 */
export type LocalChange =
  { store: EntityStore; row: Record<string, unknown>; op?: 'create' | 'update'; fields?: readonly string[] } | { store: EntityStore; remove: string }

async function upsertIn(
  transaction: IDBTransaction,
  store: EntityStore,
  given: Record<string, unknown>,
  option: 'create' | 'update',
  told: RowChange[],
  fields?: readonly string[],
): Promise<Row> {
  const rows = transaction.objectStore(store)
  const outbox = transaction.objectStore(OUTBOX)
  const id = given.id == null || given.id === '' ? newId() : String(given.id)
  const stored = (await requestDone(rows.get(id))) as Row | undefined
  const pending = await pendingEntriesIn(outbox, store, id)
  const row: Row = {
    ...stored,
    ...given,
    id,
    base_revision: stored?.base_revision ?? null,
    server_seq: stored?.server_seq ?? null,
    deleted_at: null,
    dirty: 1,
  }
  // Whatever path the row came by (a form, a file, a copy, a restore), the server would refuse it for
  // good: it is not stored, and the caller's whole write goes with it.
  const refusal = rowRefusal(store, row)
  if (refusal) throw new RepoError('invalid', refusal)
  rows.put(row)
  told.push({ store, before: isLive(stored) ? stored : null, after: row })
  const payload = fields ? changedFields(row, fields, pending) : stripBookkeeping(row)
  const pendingCreate = pending.find((entry) => entry.op.action === 'create')
  if (pendingCreate && option !== 'create') {
    await rewritePendingOpsIn(outbox, pending, { entity_type: store, entity_id: id, action: 'create', payload, base_revision: null }, pendingCreate)
    return row
  }
  const create = pendingCreate != null || pending.some((entry) => entry.op.action === 'delete') || option === 'create' || row.base_revision == null
  const action: OpAction = create ? 'create' : 'update'
  await rewritePendingOpsIn(outbox, pending, {
    entity_type: store,
    entity_id: id,
    action,
    payload,
    base_revision: create ? null : row.base_revision,
  })
  return row
}

/** The given fields of the row over the payload of the row's pending operation, if any. */
function changedFields(row: Row, fields: readonly string[], pending: OutboxEntry[]): Record<string, unknown> {
  const queued = pending.find((entry) => entry.op.action !== 'delete')?.op.payload ?? {}
  const changed: Record<string, unknown> = { ...queued }
  for (const field of fields) if (field in row) changed[field] = row[field]
  return stripBookkeeping(changed)
}

async function removeIn(transaction: IDBTransaction, store: EntityStore, rawId: string, told: RowChange[]): Promise<void> {
  const rows = transaction.objectStore(store)
  const outbox = transaction.objectStore(OUTBOX)
  const id = String(rawId)
  const stored = (await requestDone(rows.get(id))) as Row | undefined
  const pending = await pendingEntriesIn(outbox, store, id)
  const pendingCreates = pending.filter((entry) => entry.op.action === 'create')
  // A create that is on its way to the server (a push of this page or of another tab) may already be
  // stored there: its delete must follow it.
  const createInFlight = pendingCreates.some((entry) => isBeingSent(entry.op))
  const neverAccepted = !createInFlight && (stored == null || stored.base_revision == null || pendingCreates.length > 0)
  for (const entry of pending) deleteOpIn(outbox, entry)
  if (isLive(stored)) told.push({ store, before: stored, after: null })
  if (neverAccepted) {
    if (stored) rows.delete(id)
    return
  }
  if (!stored) return
  rows.put({ ...stored, deleted_at: nowIso(), dirty: 1 })
  await addOpIn(outbox, { entity_type: store, entity_id: id, action: 'delete', payload: {}, base_revision: stored.base_revision })
}

/**
 * Every tab of a browser shares the store: a page writes only for the user the store is bound to,
 * and only while that user is still the one signed in for every tab. A page left open under another
 * user's sign-in would put its rows into that user's store, and so into that user's account.
 */
async function assertWriterOwnsStore(transaction: IDBTransaction): Promise<void> {
  if (session.displaced) throw displacedRefusal()
  const user = session.user?.id
  if (user == null || user === '') return
  const bound = (await requestDone(transaction.objectStore(META).get('bound_user_id'))) as { value?: unknown } | undefined
  if (bound?.value !== undefined && bound.value !== String(user)) throw displacedRefusal()
}

/**
 * Applies several changes in one transaction over their stores and the outbox: all of them are stored
 * with their operations, or none. Answers the stored rows of the upserts, in order.
 */
export async function applyLocalChanges(changes: LocalChange[]): Promise<Row[]> {
  if (changes.length === 0) return []
  const database = await requireLocalDb()
  const stores = [...new Set(changes.map((change) => change.store)), OUTBOX, META]
  const transaction = database.transaction(stores, 'readwrite')
  const done = transactionDone(transaction)
  const written: Row[] = []
  const told: RowChange[] = []
  try {
    await assertWriterOwnsStore(transaction)
    for (const change of changes) {
      if ('remove' in change) await removeIn(transaction, change.store, change.remove, told)
      else written.push(await upsertIn(transaction, change.store, change.row, change.op ?? 'update', told, change.fields))
    }
    await markChangedBy(transaction, told)
    await done
  } catch (error) {
    resetOutboxIndex()
    abandon(transaction, done)
    throw error
  }
  return written
}

export async function upsertLocal(store: EntityStore, row: Record<string, unknown>, options: { op?: 'create' | 'update' } = {}): Promise<void> {
  await applyLocalChanges([{ store, row, op: options.op ?? 'update' }])
}

export async function removeLocal(store: EntityStore, id: string): Promise<void> {
  await applyLocalChanges([{ store, remove: id }])
}
