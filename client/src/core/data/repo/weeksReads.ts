// Reads of the rows of one child, one plan or a few lessons through the store's field indexes, so a
// page's load does not grow with years of history.
import { ensureLocalDb, requestDone, type EntityStore } from '@/core/data/store'

type Keyed = { id: string } & Record<string, unknown>

const isLive = (row: Record<string, unknown>) => row.deleted_at == null

/**
 * Reads rows by one field: through the store's index on it, else (a database made by an earlier build
 * without its indexes) by scanning the store once. Undefined without a database.
 */
async function readerOn(store: EntityStore, field: string): Promise<((values: readonly string[]) => Promise<Keyed[]>) | undefined> {
  const database = await ensureLocalDb()
  if (!database) return undefined
  const objects = database.transaction(store, 'readonly').objectStore(store)
  if (objects.indexNames.contains(field)) {
    const index = objects.index(field)
    return async (values) => (await Promise.all(values.map((value) => requestDone(index.getAll(value)) as Promise<Keyed[]>))).flat()
  }
  return async (values) => {
    const wanted = new Set(values)
    return ((await requestDone(objects.getAll())) as Keyed[]).filter((row) => wanted.has(row[field] as string))
  }
}

/** Live rows whose `field` equals `value`, in id order. */
export async function rowsWhere<T = Keyed>(store: EntityStore, field: string, value: string): Promise<T[]> {
  return rowsWhereIn<T>(store, field, new Set([value]))
}

/** Live rows whose `field` is one of `values`, in id order. */
export async function rowsWhereIn<T = Keyed>(store: EntityStore, field: string, values: ReadonlySet<string>): Promise<T[]> {
  if (values.size === 0) return []
  const read = await readerOn(store, field)
  if (!read) return []
  return (await read([...values])).filter(isLive).sort(byId) as T[]
}

const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
