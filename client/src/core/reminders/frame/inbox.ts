// The server's notification inbox as the frame keeps it: the newest page, the unread count, and
// each notice that arrives unread after the first load shown once as a notification.
import { reactive } from 'vue'
import { droppedAs, reportUnlessOffline } from '@/core/dropped'
import type { InboxNotice } from '@/core/endpoints/notifications'
import type { PermissionState } from '@/core/shell/notify/types'

export type { InboxNotice }

export interface InboxDeps {
  isLoggedIn: () => boolean
  fetchPage: () => Promise<{ items?: InboxNotice[] } | null>
  fetchUnread: () => Promise<{ unread?: number } | null>
  postRead: (id: string) => Promise<unknown>
  postReadAll: () => Promise<unknown>
  showNow: (title: string, body: string) => Promise<boolean>
  requestPermission: () => Promise<PermissionState>
  /** The permission as it stands now, after asking (undefined: no way to tell). */
  permissionNow: () => Promise<PermissionState | undefined>
  permission: { value: PermissionState }
}

export function createInbox(deps: InboxDeps) {
  const state = reactive({ items: [] as InboxNotice[], unread: 0 })
  let seenUnread = new Set<string>()
  let firstLoadDone = false
  let permissionAsked = false
  // Each session's loads are its own: a load still answering for the user before is dropped.
  let generation = 0

  function announce(notice: InboxNotice): void {
    if (deps.permission.value !== 'granted' && !permissionAsked) {
      permissionAsked = true
      void deps
        .requestPermission()
        .then(async (answer) => {
          const now = await deps.permissionNow()
          if (now) deps.permission.value = now
          if (answer === 'granted') await deps.showNow(notice.title, notice.body)
        })
        .catch(droppedAs('inbox: permission for a notice', undefined))
      return
    }
    void deps.showNow(notice.title, notice.body).catch(droppedAs('inbox: notice shown', false))
  }

  /** Forgets the inbox of the session that has gone; the next user's first load announces nothing. */
  function reset(): void {
    generation++
    state.items = []
    state.unread = 0
    firstLoadDone = false
    seenUnread = new Set()
  }

  async function load(): Promise<void> {
    if (!deps.isLoggedIn()) return reset()
    const mine = generation
    let page: Awaited<ReturnType<InboxDeps['fetchPage']>>
    let unread: Awaited<ReturnType<InboxDeps['fetchUnread']>>
    try {
      ;[page, unread] = await Promise.all([deps.fetchPage(), deps.fetchUnread()])
    } catch (error) {
      // the next poll asks again
      reportUnlessOffline('inbox: load', error)
      return
    }
    if (mine !== generation) return
    const items = Array.isArray(page?.items) ? page.items : []
    state.unread = typeof unread?.unread === 'number' ? unread.unread : items.filter((n) => n.read === false).length
    const fresh = items.filter((n) => !n.read && !seenUnread.has(n.id))
    if (firstLoadDone) fresh.forEach(announce)
    state.items = items
    seenUnread = new Set(items.filter((n) => !n.read).map((n) => n.id))
    firstLoadDone = true
  }

  async function markRead(notice: InboxNotice): Promise<void> {
    if (notice.read) return
    notice.read = true
    state.unread = Math.max(0, state.unread - 1)
    try {
      await deps.postRead(notice.id)
    } catch (error) {
      // the notice shows unread again
      reportUnlessOffline('inbox: mark read', error)
      notice.read = false
      state.unread += 1
    }
  }

  async function markAllRead(): Promise<void> {
    for (const notice of state.items) notice.read = true
    state.unread = 0
    try {
      await deps.postReadAll()
    } catch (error) {
      // the server's state is shown again
      reportUnlessOffline('inbox: mark all read', error)
      await load()
    }
  }

  return { state, load, reset, markRead, markAllRead }
}

/** HH:MM on the current local day, else month-day and HH:MM ("3-7 09:05"); empty when invalid. */
export function inboxTimeLabel(createdAt: string, now: Date = new Date()): string {
  const at = new Date(createdAt ?? '')
  if (!createdAt || Number.isNaN(at.getTime())) return ''
  const hhmm = `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`
  const sameDay = at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate()
  return sameDay ? hhmm : `${at.getMonth() + 1}-${at.getDate()} ${hhmm}`
}
