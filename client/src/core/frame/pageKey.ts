export type PageKey = 'today' | 'schedule' | 'stats' | 'points' | 'promises' | 'settings' | 'admin' | ''

const KEYS: Record<string, PageKey> = {
  '/': 'today',
  '/schedule': 'schedule',
  '/stats': 'stats',
  '/points': 'points',
  '/promises': 'promises',
  '/settings': 'settings',
  '/admin': 'admin',
  '/account': 'settings',
  '/ai-schedule': 'schedule',
}

/** The hero colour family of a page, by its path alone; other pages keep the theme's base hero colour. */
export function pageKeyFor(path: string): PageKey {
  return Object.hasOwn(KEYS, path) ? KEYS[path] : ''
}
