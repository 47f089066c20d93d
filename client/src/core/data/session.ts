// The signed-in session, kept in the web view's local storage so it survives reloads and restarts.
import { ApiError } from '../apiError'
import { reportDropped } from '../dropped'
import { readStored, removeStored, writeStored } from './storage'

export interface SessionUser {
  id: string
  username?: string
  [field: string]: unknown
}

export interface AuthResult {
  access_token: string
  refresh_token: string
  user: SessionUser
}

const ACCESS_KEY = 'tarnoveli_access_token'
const REFRESH_KEY = 'tarnoveli_refresh_token'
const USER_KEY = 'tarnoveli_user'

function parseUser(text: string | null): SessionUser | null {
  if (!text) return null
  try {
    const user: unknown = JSON.parse(text)
    return user && typeof user === 'object' ? (user as SessionUser) : null
  } catch {
    // not a drop: a spoilt stored user is read again at the next sign-in
    return null
  }
}

/** Why a session ended without the user signing out: the server refused its tokens, or the account. */
export type SessionEndReason = 'expired' | 'disabled'
type SessionEndListener = (reason: SessionEndReason) => void

const endListeners = new Set<SessionEndListener>()

/** Called whenever a session ends (the sync loop stops, the frame opens the sign-in page); answers the unsubscribe. */
export function onSessionEnd(listener: SessionEndListener): () => void {
  endListeners.add(listener)
  return () => endListeners.delete(listener)
}

// undefined = not read yet; the held value (null included) changes only through save and clear.
let heldUser: SessionUser | null | undefined

// Told when the session is cleared for any reason (sign-out everywhere included) or passes to another
// user, so that what belonged to it, such as the scheduled lesson notices, goes with it.
const goneListeners = new Set<() => void>()

export function onSessionGone(listener: () => void): () => void {
  goneListeners.add(listener)
  return () => goneListeners.delete(listener)
}

function announceGone(): void {
  for (const listener of goneListeners) {
    try {
      listener()
    } catch (error) {
      // one listener's failure must not keep the others from running
      reportDropped('session: gone listener', error)
    }
  }
}

/** The refusal of a write or a request of a page whose user another tab replaced. */
export const displacedRefusal = () => new ApiError(40900, '账号已在其他标签页切换，请刷新页面', 409)

// Told when another tab of this browser signs in another user or signs out: this page's user is no
// longer the one the shared tokens and the shared local store belong to.
const displacedListeners = new Set<() => void>()

export function onSessionDisplaced(listener: () => void): () => void {
  displacedListeners.add(listener)
  return () => displacedListeners.delete(listener)
}

/**
 * From now on, a change of the signed-in user made by another tab of this browser ends what this
 * page started for its own user and tells the listeners (the entry reloads the page).
 */
export function watchOtherTabs(target: Pick<Window, 'addEventListener'> = window): void {
  target.addEventListener('storage', (event) => {
    if (event.key !== null && event.key !== USER_KEY && event.key !== ACCESS_KEY) return
    if (!session.displaced) return
    announceGone()
    for (const listener of [...displacedListeners]) {
      try {
        listener()
      } catch (error) {
        reportDropped('session: displaced listener', error)
      }
    }
  })
}

export const session = {
  get accessToken(): string | null {
    return readStored(ACCESS_KEY)
  },
  get refreshToken(): string | null {
    return readStored(REFRESH_KEY)
  },
  get user(): SessionUser | null {
    if (heldUser === undefined) heldUser = parseUser(readStored(USER_KEY))
    return heldUser
  },
  /**
   * Whether the user stored for every tab is no longer this page's: another tab signed in someone
   * else, or signed out. Such a page writes nothing and sends nothing under the shared tokens.
   */
  get displaced(): boolean {
    if (heldUser === undefined) return false
    const stored = parseUser(readStored(USER_KEY))
    return String(stored?.id ?? '') !== String(heldUser?.id ?? '')
  },
  get isLoggedIn(): boolean {
    const token = readStored(ACCESS_KEY)
    return token != null && token.length > 0
  },
  save(accessToken: string, refreshToken: string, user: SessionUser | null): void {
    const previous = session.user
    if (previous?.id && user?.id && previous.id !== user.id) announceGone()
    // The user first: another tab that finds new tokens finds the user they belong to beside them.
    // A user that cannot be stored is read again at the next sign-in; the tokens keep the session.
    writeStored(USER_KEY, JSON.stringify(user))
    heldUser = user ?? null
    localStorage.setItem(ACCESS_KEY, accessToken)
    localStorage.setItem(REFRESH_KEY, refreshToken)
  },
  clear(): void {
    for (const key of [ACCESS_KEY, REFRESH_KEY, USER_KEY]) removeStored(key)
    heldUser = null
    announceGone()
  },
  /** Forgets the session and tells every listener why it ended. */
  end(reason: SessionEndReason): void {
    session.clear()
    for (const listener of [...endListeners]) {
      try {
        listener(reason)
      } catch (error) {
        // one listener's failure must not keep the others from hearing of the end
        reportDropped('session: end listener', error)
      }
    }
  },
}

/** The user requests are made for; null when nobody is signed in. */
export function sessionOwner(): string | null {
  return session.isLoggedIn ? String(session.user?.id ?? '') : null
}
