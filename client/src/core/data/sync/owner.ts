// A session's reads and writes end with it: what a request brought back for one user is stored only
// while that user is still the one signed in and the local store is still theirs. A download or a
// pull under way when another user signs in (inside the shell the page lives on) is dropped.
import { SessionChanged } from '../sessionChanged'
import { abandon, META, requestDone, transactionDone } from '../store'

/** Who is signed in, as the engine sees it. */
export interface SyncSession {
  /** The user requests are made for; null when nobody is signed in. */
  owner(): string | null
}

/**
 * Inside a write transaction that holds the meta store: throws, so that the caller abandons the
 * transaction, when the session or the store's user is no longer `owner`. A store bound to nobody yet
 * (the first user of a device) belongs to whoever is signed in.
 */
export async function assertOwnerIn(transaction: IDBTransaction, session: SyncSession, owner: string | null): Promise<void> {
  const bound = (await requestDone(transaction.objectStore(META).get('bound_user_id'))) as { value?: unknown } | undefined
  if (owner === null || session.owner() !== owner || (bound?.value !== undefined && bound.value !== owner)) throw new SessionChanged()
}

/** Runs `work` in a write transaction over `stores` and the meta store while `owner` still owns the store; abandoned on any failure. */
export async function ownedWrite(
  database: IDBDatabase,
  stores: readonly string[],
  session: SyncSession,
  owner: string | null,
  work: (transaction: IDBTransaction) => Promise<void> | void,
  onFailure?: () => void,
): Promise<void> {
  const transaction = database.transaction([...new Set([...stores, META])], 'readwrite')
  const done = transactionDone(transaction)
  try {
    await assertOwnerIn(transaction, session, owner)
    await work(transaction)
    await done
  } catch (error) {
    onFailure?.()
    abandon(transaction, done)
    throw error
  }
}
