// @vitest-environment jsdom
// Inside the shell a session's end keeps the page. The frame's inbox and reminder list then belong to
// the user who signs in next: nothing of the one before stays on screen, a load still answering for
// them is dropped, and the next user's unread notices are not announced as if they had just arrived.
import { afterEach, expect, it, vi } from 'vitest'
import { json, recordRequest, toResponse } from '../core/fakeHttp'
import { waitFor } from '../waitFor'

afterEach(() => vi.unstubAllGlobals())

it('another user signing in sees none of the previous user’s inbox or reminders, and no burst of notices', async () => {
  vi.resetModules()
  const { session } = await import('@/core/data/session')
  const frame = await import('@/core/reminders/frame/reminderFrame')
  const { useReminders } = await import('@/core/reminders')
  const shown: string[] = []
  vi.stubGlobal(
    'Notification',
    Object.assign(
      function (title: string) {
        shown.push(title)
      },
      { permission: 'granted', requestPermission: async () => 'granted' },
    ),
  )
  let user = 'a'
  let holdA: () => void = () => {}
  let held = false
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const { url } = recordRequest(input, init)
    const asked = user
    if (asked === 'a' && url.includes('hold')) {
      held = true
      await new Promise<void>((resolve) => (holdA = resolve))
    }
    const notices = [{ id: `${asked}-1`, title: `给 ${asked} 的通知`, body: '', read: false, created_at: '' }]
    if (url.includes('/notifications/unread')) return toResponse(json(200, { code: 0, data: { unread: 1 } }))
    if (url.includes('/notifications')) return toResponse(json(200, { code: 0, data: { items: notices } }))
    if (url.includes('/reminders')) return toResponse(json(200, { code: 0, data: [{ lesson_id: `${asked}-lesson`, state: 'due', lesson_date: '2025-03-05' }] }))
    return toResponse(json(404, { code: 40400, message: 'no' }))
  })
  const reminders = useReminders()
  session.save('access-a', 'refresh-a', { id: 'a' })
  await frame.inbox.load()
  await reminders.refresh()
  expect(frame.inbox.state.items.map((n) => n.id)).toEqual(['a-1'])
  expect(reminders.items.value).toHaveLength(1)

  // a reminder refresh of A's is still on its way when B signs in
  window.__TARNOVELI_API_BASE__ = '/hold/api/v1'
  const late = reminders.refresh()
  await waitFor(() => expect(held).toBe(true))
  user = 'b'
  session.save('access-b', 'refresh-b', { id: 'b' })
  expect(frame.inbox.state.items).toEqual([])
  expect(frame.inbox.state.unread).toBe(0)
  expect(reminders.items.value).toEqual([])
  holdA()
  await late
  expect(reminders.items.value).toEqual([])

  delete window.__TARNOVELI_API_BASE__
  await frame.inbox.load()
  expect(frame.inbox.state.items.map((n) => n.id)).toEqual(['b-1'])
  expect(shown).toEqual([])
})
