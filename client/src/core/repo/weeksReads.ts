// Reads of the rows of one child, one plan or a few lessons through the store's field indexes, so a
// page's load does not grow with years of history.
import { ensureLocalDb, requestDone, type EntityStore } from '@/core/store'

type Keyed = { id: string } & Record<string, unknown>

const isLive = (row: Record<string, unknown>) => row.deleted_at == null

/** The store's index on `field` in a fresh read-only transaction; undefined without a database. */
async function indexOn(store: EntityStore, field: string): Promise<IDBIndex | undefined> {
  const database = await ensureLocalDb()
  return database?.transaction(store, 'readonly').objectStore(store).index(field)
}

/** Live rows whose `field` equals `value`, in id order. */
export async function rowsWhere<T = Keyed>(store: EntityStore, field: string, value: string): Promise<T[]> {
  const index = await indexOn(store, field)
  if (!index) return []
  const rows = (await requestDone(index.getAll(value))) as Keyed[]
  return rows.filter(isLive).sort(byId) as T[]
}

/** Live rows whose `field` is one of `values`. */
export async function rowsWhereIn<T = Keyed>(store: EntityStore, field: string, values: ReadonlySet<string>): Promise<T[]> {
  if (values.size === 0) return []
  const index = await indexOn(store, field)
  if (!index) return []
  const lists = await Promise.all([...values].map((value) => requestDone(index.getAll(value)) as Promise<Keyed[]>))
  return lists.flat().filter(isLive).sort(byId) as T[]
}

const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
