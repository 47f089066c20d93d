import { reportUnlessOffline } from '@/core/dropped'

export interface AppliedPrefs {
  theme_id?: string
  color_mode?: string
  sound_enabled?: boolean
}

export interface PrefsDeps {
  isLoggedIn: () => boolean
  /** The session user's id, else the access token; null when neither is known. */
  userKey: () => string | null
  getPrefs: () => Promise<AppliedPrefs>
  setTheme: (id: string) => void
  setColorMode: (mode: string) => void
  setSound: (enabled: boolean) => void
}

/**
 * Applies a signed-in user's theme, colour mode and reminder sound once per user. The key is taken
 * before the read so that a route change during a pending read starts no second one; a failed read
 * forgets it so the next route change tries again.
 */
export function createPrefsApplier(deps: PrefsDeps) {
  let lastKey: string | null = null
  return async function applyPrefs(routeIsPublic: boolean): Promise<void> {
    if (!deps.isLoggedIn() || routeIsPublic) return
    const key = deps.userKey()
    if (!key || key === lastKey) return
    lastKey = key
    try {
      const prefs = await deps.getPrefs()
      if (prefs.theme_id) deps.setTheme(prefs.theme_id)
      if (prefs.color_mode) deps.setColorMode(prefs.color_mode)
      deps.setSound(prefs.sound_enabled === true)
    } catch (error) {
      reportUnlessOffline('preferences: read', error)
      if (lastKey === key) lastKey = null
    }
  }
}
