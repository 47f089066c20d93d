// A session's reads and writes end with it: what a request brought back for one user is stored only
// while that user is still the one signed in and the local store is still theirs. A download or a
// pull under way when another user signs in (inside the shell the page lives on) is dropped.
import { session } from '../session'
import { META, requestDone } from '../store'

/** The user a request is made for; null when nobody is signed in. */
export function sessionOwner(): string | null {
  return session.isLoggedIn ? String(session.user?.id ?? '') : null
}

export class SessionChanged extends Error {
  constructor() {
    super('the session changed while its request ran')
    this.name = 'SessionChanged'
  }
}

/**
 * Inside a write transaction that holds the meta store: throws, so that the caller abandons the
 * transaction, when the session or the store's user is no longer `owner`. A store bound to nobody yet
 * (the first user of a device) belongs to whoever is signed in.
 */
export async function assertOwnerIn(transaction: IDBTransaction, owner: string | null): Promise<void> {
  const bound = (await requestDone(transaction.objectStore(META).get('bound_user_id'))) as { value?: unknown } | undefined
  if (owner === null || sessionOwner() !== owner || (bound?.value !== undefined && bound.value !== owner)) throw new SessionChanged()
}
