// Pulling the change feed from the stored cursor, page by page.
import { entityStores, markChanged, META } from '../store'
import { storedCursor } from './cursor'
import { mergeChangesIn } from './merge'
import { ownedWrite, type SyncSession } from './owner'
import type { SyncWire } from './wire'

export const MAX_PULL_PAGES = 50

export interface PullContext {
  database: IDBDatabase
  wire: SyncWire
  session: SyncSession
}

export interface Pulled {
  applied: number
  cursor: number
  /** The entity types whose rows the pull changed. */
  changedTypes: Set<string>
  /** The stored cursor is past the server's head (the server's data was put back from an older copy). */
  pastHead: boolean
}

export async function pull(context: PullContext, owner: string | null): Promise<Pulled> {
  const { database, wire, session } = context
  let cursor = await storedCursor(database)
  const pulled: Pulled = { applied: 0, cursor, changedTypes: new Set(), pastHead: false }
  for (let page = 0; page < MAX_PULL_PAGES; page++) {
    const answer = await wire.changes(cursor)
    const items = answer.items ?? []
    if (page === 0 && items.length === 0 && cursor > 0) {
      // The feed answers an empty page both when nothing is new and when the cursor is past the
      // server's head; only the head tells them apart.
      pulled.pastHead = (await wire.status()).server_cursor < cursor
      return pulled
    }
    const next = typeof answer.next_cursor === 'number' ? answer.next_cursor : cursor
    // A page's changes and the cursor past them are stored together: a page is applied whole or not at all.
    await ownedWrite(database, entityStores, session, owner, async (transaction) => {
      await mergeChangesIn(transaction, items)
      transaction.objectStore(META).put({ key: 'cursor', value: next })
      if (items.length > 0) markChanged(transaction)
    })
    pulled.applied += items.length
    for (const item of items) pulled.changedTypes.add(item.entity_type)
    cursor = next
    pulled.cursor = cursor
    if (answer.has_more !== true) break
  }
  return pulled
}
