// A fresh local database and fresh module state for each test: the store keeps its open connection,
// device id and outbox map per page, so every test gets a new page's worth of modules.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { vi } from 'vitest'

export async function freshPage() {
  vi.resetModules()
  globalThis.indexedDB = new IDBFactory()
  const store = await import('@/core/data/store')
  const sync = await import('@/core/data/sync')
  const { session } = await import('@/core/data/session')
  return { store, sync, session }
}

/**
 * Another page (tab) over the database of the page opened last: modules of its own, so none of the
 * other page's module state, as a second tab of the browser has.
 */
export async function anotherTab() {
  vi.resetModules()
  const store = await import('@/core/data/store')
  return { store }
}

export type StoreModule = Awaited<ReturnType<typeof freshPage>>['store']

/** Pretends the server accepted the row at a revision: clean, based on it, its operations gone. */
export async function acceptRow(store: StoreModule, name: Parameters<StoreModule['getRawRow']>[0], id: string, revision: number) {
  const database = (await store.ensureLocalDb())!
  const transaction = database.transaction([name, 'outbox'], 'readwrite')
  const row = await store.requestDone(transaction.objectStore(name).get(id))
  transaction.objectStore(name).put({ ...row, base_revision: revision, server_seq: revision, dirty: 0 })
  const outbox = transaction.objectStore('outbox')
  const keys = await store.requestDone(outbox.getAllKeys())
  const ops = await store.requestDone(outbox.getAll())
  ops.forEach((op, i) => {
    if (op.entity_id === id) outbox.delete(keys[i]!)
  })
  await store.transactionDone(transaction)
}

/** Puts a row straight into a store, bypassing the outbox. */
export async function putRaw(store: StoreModule, name: Parameters<StoreModule['getRawRow']>[0], row: Record<string, unknown>) {
  const database = (await store.ensureLocalDb())!
  const transaction = database.transaction(name, 'readwrite')
  transaction.objectStore(name).put(row)
  await store.transactionDone(transaction)
}
