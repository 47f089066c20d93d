// The signed-in session, kept in the web view's local storage so it survives reloads and restarts.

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

function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

function parseUser(text: string | null): SessionUser | null {
  if (!text) return null
  try {
    const user: unknown = JSON.parse(text)
    return user && typeof user === 'object' ? (user as SessionUser) : null
  } catch {
    return null
  }
}

// undefined = not read yet; the held value (null included) changes only through save and clear.
let heldUser: SessionUser | null | undefined

export const session = {
  get accessToken(): string | null {
    return readKey(ACCESS_KEY)
  },
  get refreshToken(): string | null {
    return readKey(REFRESH_KEY)
  },
  get user(): SessionUser | null {
    if (heldUser === undefined) heldUser = parseUser(readKey(USER_KEY))
    return heldUser
  },
  get isLoggedIn(): boolean {
    const token = readKey(ACCESS_KEY)
    return token != null && token.length > 0
  },
  save(accessToken: string, refreshToken: string, user: SessionUser | null): void {
    localStorage.setItem(ACCESS_KEY, accessToken)
    localStorage.setItem(REFRESH_KEY, refreshToken)
    try {
      localStorage.setItem(USER_KEY, JSON.stringify(user))
    } catch {
      // the tokens are what keep the session; the user is read again at the next sign-in
    }
    heldUser = user ?? null
  },
  clear(): void {
    for (const key of [ACCESS_KEY, REFRESH_KEY, USER_KEY]) {
      try {
        localStorage.removeItem(key)
      } catch {
        // nothing more can be done with storage that refuses
      }
    }
    heldUser = null
  },
}
