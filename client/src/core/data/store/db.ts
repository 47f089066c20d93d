// The local IndexedDB database "tarnoveli-local-v1": opening, request and transaction helpers, meta
// records and the device id.
import { ApiError } from '../../apiError'
import { allStores, entityStores, indexName, META, OUTBOX, readIndexes, type EntityStore, type Row } from './types'

export const DB_NAME = 'tarnoveli-local-v1'
// Each version only adds stores or indexes (4: a child's lessons by date); an upgrade keeps every row.
export const DB_VERSION = 4

let openPromise: Promise<IDBDatabase | null> | null = null
let deviceId: string | null = null

export function requestDone<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'))
  })
}

export function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve()
    transaction.onabort = () => reject(transaction.error ?? new Error('IndexedDB transaction aborted'))
    transaction.onerror = () => reject(transaction.error ?? new Error('IndexedDB transaction failed'))
  })
}

/** Gives up a write transaction whose work failed part way: nothing of it is kept. */
export function abandon(transaction: IDBTransaction, done: Promise<void>): void {
  // not a drop: the work's own failure is what the caller throws; this is its echo
  done.catch(() => {})
  try {
    transaction.abort()
  } catch {
    // not a drop: the transaction had already ended, and nothing of it is kept either way
  }
}

/** Creates the stores (and the read indexes of every entity store) that the database does not have yet. */
function createMissing(database: IDBDatabase, upgrade: IDBTransaction): void {
  for (const name of entityStores) {
    const objects = database.objectStoreNames.contains(name) ? upgrade.objectStore(name) : database.createObjectStore(name, { keyPath: 'id' })
    for (const key of readIndexes[name] ?? []) {
      // An index made on a store that already holds rows is filled from them.
      if (!objects.indexNames.contains(indexName(key))) objects.createIndex(indexName(key), typeof key === 'string' ? key : [...key])
    }
  }
  if (!database.objectStoreNames.contains(OUTBOX)) database.createObjectStore(OUTBOX, { autoIncrement: true })
  if (!database.objectStoreNames.contains(META)) database.createObjectStore(META, { keyPath: 'key' })
}

function openOnce(): Promise<IDBDatabase | null> {
  return new Promise((resolve) => {
    try {
      if (typeof indexedDB === 'undefined' || !indexedDB) return resolve(null)
      const request = indexedDB.open(DB_NAME, DB_VERSION)
      request.onupgradeneeded = () => createMissing(request.result, request.transaction!)
      request.onsuccess = () => {
        const database = request.result
        database.onversionchange = () => database.close()
        resolve(database)
      }
      request.onerror = () => resolve(null)
      request.onblocked = () => resolve(null)
    } catch {
      // not a drop: a page refused IndexedDB (a private window, a sandbox) has no database
      resolve(null)
    }
  })
}

/** The database, or null when this page has none; opened once per page. */
export function openLocalDb(): Promise<IDBDatabase | null> {
  openPromise ??= openOnce()
  return openPromise
}

export function newId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const digit = Math.floor(Math.random() * 16)
    return (c === 'x' ? digit : (digit & 0x3) | 0x8).toString(16)
  })
}

export async function metaGet<T = unknown>(database: IDBDatabase, key: string): Promise<T | undefined> {
  const record = await requestDone(database.transaction(META, 'readonly').objectStore(META).get(key))
  return (record as { value?: T } | undefined)?.value
}

export async function metaSet(database: IDBDatabase, key: string, value: unknown): Promise<void> {
  const transaction = database.transaction(META, 'readwrite')
  transaction.objectStore(META).put({ key, value })
  await transactionDone(transaction)
}

/** The meta key whose value changes with every write of family rows, in whichever tab it happens. */
export const CHANGE_MARK = 'change_mark'

/** One row of a local write: the live row before it and after it (null: none). */
export interface RowChange {
  store: EntityStore
  before: Row | null
  after: Row | null
}

/** A local write told by its rows: it moved the mark from `from` to `to`. */
export interface MarkStep {
  from: unknown
  to: string
  rows: RowChange[]
}

/** The stored change mark with the steps that led to it; no steps when the last write was not told. */
export interface ChangeMark {
  value: unknown
  steps: MarkStep[]
}

/** Enough steps for a day's ticks between two reads; a summary further behind is rebuilt. */
const KEPT_STEPS = 32
/** A write of more rows (a saved week, a roll-forward) is not told: whoever reads it rebuilds. */
const TOLD_ROWS = 16

export async function readChangeMark(meta: IDBObjectStore): Promise<ChangeMark> {
  const record = (await requestDone(meta.get(CHANGE_MARK))) as { value?: unknown; steps?: MarkStep[] } | undefined
  // A store that never saw a write since it was made has no mark yet; that state is a mark too.
  return { value: record?.value ?? null, steps: Array.isArray(record?.steps) ? record.steps : [] }
}

/**
 * Leaves a new change mark in a write transaction that holds the meta store: summaries derived from
 * the rows (the points summary) compare it with the mark they were built under. Without steps, a
 * summary of an older mark cannot follow the change and is rebuilt.
 */
export function markChanged(transaction: IDBTransaction): void {
  transaction.objectStore(META).put({ key: CHANGE_MARK, value: newId(), steps: [] })
}

/** Leaves a new change mark together with the rows the write changed, so a summary can follow it. */
export async function markChangedBy(transaction: IDBTransaction, rows: RowChange[]): Promise<void> {
  const meta = transaction.objectStore(META)
  const previous = await readChangeMark(meta)
  const to = newId()
  const steps = rows.length > TOLD_ROWS ? [] : [...previous.steps, { from: previous.value, to, rows }].slice(-KEPT_STEPS)
  meta.put({ key: CHANGE_MARK, value: to, steps })
}

export async function clearAllStores(database: IDBDatabase): Promise<void> {
  const transaction = database.transaction([...allStores], 'readwrite')
  for (const name of allStores) transaction.objectStore(name).clear()
  await transactionDone(transaction)
}

/** Makes the given id (else the stored one, else a new one) this device's id and stores it. */
export async function initDevice(id?: string): Promise<void> {
  const database = await openLocalDb()
  if (!database) return
  const stored = await metaGet<string>(database, 'device_id')
  deviceId = id || stored || newId()
  if (deviceId !== stored) await metaSet(database, 'device_id', deviceId)
}

/** The database with the device id loaded, or null without a database. */
export async function ensureLocalDb(): Promise<IDBDatabase | null> {
  const database = await openLocalDb()
  if (!database) return null
  if (deviceId === null) {
    const stored = await metaGet<string>(database, 'device_id')
    deviceId = stored || newId()
    if (!stored) await metaSet(database, 'device_id', deviceId)
  }
  return database
}

export function currentDeviceId(): string | null {
  return deviceId
}

/** Writes must not look stored when nothing could be stored. */
export class LocalStoreUnavailable extends ApiError {
  constructor() {
    super('LOCAL_STORE_UNAVAILABLE', '本地存储不可用，更改未保存')
  }
}

export async function requireLocalDb(): Promise<IDBDatabase> {
  const database = await ensureLocalDb()
  if (!database) throw new LocalStoreUnavailable()
  return database
}
