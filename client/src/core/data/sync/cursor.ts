// The change-feed cursor: how far this device has read the server's feed.
import { META, metaGet, requestDone } from '../store'

export async function storedCursor(database: IDBDatabase): Promise<number> {
  const cursor = await metaGet(database, 'cursor')
  return typeof cursor === 'number' ? cursor : 0
}

/** Inside a transaction holding the meta store: the cursor becomes `to` when it is past it. */
export async function lowerCursorIn(transaction: IDBTransaction, to: number): Promise<void> {
  const meta = transaction.objectStore(META)
  const stored = (await requestDone(meta.get('cursor'))) as { value?: unknown } | undefined
  const cursor = typeof stored?.value === 'number' ? stored.value : 0
  if (cursor > to) meta.put({ key: 'cursor', value: Math.max(0, to) })
}
