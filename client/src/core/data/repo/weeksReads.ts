// Reads of the rows of one child, one plan or a few lessons through the store's read indexes, so a
// page's load does not grow with years of history.
import { ensureLocalDb, indexName, requestDone, type EntityStore, type IndexKey } from '@/core/data/store'

type Keyed = { id: string } & Record<string, unknown>

const isLive = (row: Record<string, unknown>) => row.deleted_at == null

/** The rows of the index's keys or key ranges, or undefined without a database. */
async function readIndex(store: EntityStore, key: IndexKey, queries: readonly (IDBValidKey | IDBKeyRange)[]): Promise<Keyed[] | undefined> {
  const database = await ensureLocalDb()
  if (!database) return undefined
  const index = database.transaction(store, 'readonly').objectStore(store).index(indexName(key))
  return (await Promise.all(queries.map((query) => requestDone(index.getAll(query)) as Promise<Keyed[]>))).flat()
}

/** Live rows whose `field` equals `value`, in id order. */
export async function rowsWhere<T = Keyed>(store: EntityStore, field: string, value: string): Promise<T[]> {
  return rowsWhereIn<T>(store, field, new Set([value]))
}

/** Live rows whose `field` is one of `values`, in id order. */
export async function rowsWhereIn<T = Keyed>(store: EntityStore, field: string, values: ReadonlySet<string>): Promise<T[]> {
  if (values.size === 0) return []
  return liveById<T>(await readIndex(store, field, [...values]))
}

/**
 * Live rows of a two-field index whose first field equals `value` and whose second lies within
 * from..to (inclusive, compared as text), in id order.
 */
export async function rowsWhereBetween<T = Keyed>(store: EntityStore, key: readonly [string, string], value: string, from: string, to: string): Promise<T[]> {
  if (from > to) return []
  return liveById<T>(await readIndex(store, key, [IDBKeyRange.bound([value, from], [value, to])]))
}

const liveById = <T>(rows: Keyed[] | undefined) => (rows ?? []).filter(isLive).sort(byId) as T[]

const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
