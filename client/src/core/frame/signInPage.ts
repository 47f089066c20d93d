// The frame's answer to a session that ended: the sign-in page, with the reason for its notice.
import type { SessionEndReason } from '@/core/data/session'
import { inShell } from '@/core/shell/shellApi'
import { pageNavigation } from './pageNavigation'

/** Opens the sign-in page once: a page already on it keeps its own query. */
export function openSignInPage(reason: SessionEndReason): void {
  if (inShell()) {
    const route = window.location.hash.replace(/^#/, '')
    if (route === '/login' || route.startsWith('/login?')) return
    window.location.hash = `#/login?reason=${reason}`
    return
  }
  const prefix = window.location.pathname.startsWith('/app') ? '/app' : ''
  if (window.location.pathname === `${prefix}/login`) return
  pageNavigation.load(`${prefix}/login?reason=${reason}`)
}
