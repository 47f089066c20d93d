// Pulling the change feed from the stored cursor, page by page.
import { session } from '../session'
import { abandon, ensureLocalDb, entityStores, markChanged, META, metaGet, transactionDone } from '../store'
import { fetchChanges } from '../../endpoints/sync'
import { mergeChangesIn } from './merge'
import { assertOwnerIn, sessionOwner } from './owner'
import { announcePulledChanges } from './pulledChanges'

export const MAX_PULL_PAGES = 50

export async function getCursor(): Promise<number> {
  const database = await ensureLocalDb()
  if (!database) return 0
  const cursor = await metaGet(database, 'cursor')
  return typeof cursor === 'number' ? cursor : 0
}

export async function pullChanges(): Promise<{ applied: number; cursor: number }> {
  const database = await ensureLocalDb()
  if (!database || !session.isLoggedIn) return { applied: 0, cursor: 0 }
  const owner = sessionOwner()
  let cursor = await getCursor()
  let applied = 0
  const changedTypes = new Set<string>()
  for (let page = 0; page < MAX_PULL_PAGES; page++) {
    const answer = await fetchChanges(cursor)
    const items = answer.items ?? []
    const next = typeof answer.next_cursor === 'number' ? answer.next_cursor : cursor
    // A page's changes and the cursor past them are stored together: a page is applied whole or not at all.
    const transaction = database.transaction([...entityStores, META], 'readwrite')
    const done = transactionDone(transaction)
    try {
      await assertOwnerIn(transaction, owner)
      await mergeChangesIn(transaction, items)
      transaction.objectStore(META).put({ key: 'cursor', value: next })
      if (items.length > 0) markChanged(transaction)
      await done
    } catch (error) {
      abandon(transaction, done)
      throw error
    }
    applied += items.length
    for (const item of items) changedTypes.add(item.entity_type)
    cursor = next
    if (answer.has_more !== true) break
  }
  announcePulledChanges(changedTypes)
  return { applied, cursor }
}
