// Reads of the rows of one child, one plan or a few lessons. Where the store carries an index on the
// field, only those rows are read, so a page's load does not grow with years of history; a store
// without the index is scanned whole.
import { ensureLocalDb, listLocal, requestDone, type EntityStore } from '@/core/store'

type Keyed = { id: string } & Record<string, unknown>

const isLive = (row: Record<string, unknown>) => row.deleted_at == null

/** The index of the store on `field`, in a fresh read-only transaction, or null when there is none. */
async function indexOn(store: EntityStore, field: string): Promise<IDBIndex | null | undefined> {
  const database = await ensureLocalDb()
  if (!database) return undefined
  const objects = database.transaction(store, 'readonly').objectStore(store)
  return objects.indexNames.contains(field) ? objects.index(field) : null
}

/** Live rows whose `field` equals `value`, in the store's order. */
export async function rowsWhere<T = Keyed>(store: EntityStore, field: string, value: string): Promise<T[]> {
  const index = await indexOn(store, field)
  if (index === undefined) return []
  if (index === null) return listLocal<T>(store, (row) => row[field] === value)
  const rows = (await requestDone(index.getAll(value))) as Keyed[]
  return rows.filter(isLive).sort(byId) as T[]
}

/** Live rows whose `field` is one of `values`. */
export async function rowsWhereIn<T = Keyed>(store: EntityStore, field: string, values: ReadonlySet<string>): Promise<T[]> {
  if (values.size === 0) return []
  const index = await indexOn(store, field)
  if (index === undefined) return []
  if (index === null) return listLocal<T>(store, (row) => values.has(String(row[field])))
  const lists = await Promise.all([...values].map((value) => requestDone(index.getAll(value)) as Promise<Keyed[]>))
  return lists.flat().filter(isLive).sort(byId) as T[]
}

const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
