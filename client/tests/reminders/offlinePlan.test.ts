// @vitest-environment jsdom
// Without the server the plan is made from the reminder list the server gave last (kept in the local
// store for the user), less the lessons deleted or moved on this device since; the next rebuild that
// reaches the server replaces the kept list.
import { afterEach, expect, it, vi } from 'vitest'
import { json, toResponse } from '../core/fakeHttp'
import { freshRepo } from '../day/repoPage'
import { reminderAt } from './fixtures'

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
  delete window.__TARNOVELI_INTERNALS__
  delete window.__TARNOVELI__
})

// The shell's bridge, recording the plans it is sent.
function fakeShell() {
  // The keys the shell holds after each plan, whole or as its changes.
  const plans: string[][] = []
  let held = new Set<string>()
  type Notice = { notificationKey: string }
  const invoke = vi.fn(async (cmd: string, args?: { items?: Notice[]; changed?: Notice[]; removed?: string[] }) => {
    if (cmd === 'notify_schedule') held = new Set((args?.items ?? []).map((n) => n.notificationKey))
    if (cmd === 'notify_schedule_changes') {
      for (const key of args?.removed ?? []) held.delete(key)
      for (const notice of args?.changed ?? []) held.add(notice.notificationKey)
    }
    if (cmd.startsWith('notify_schedule')) plans.push([...held].sort())
    return 0
  })
  window.__TARNOVELI_INTERNALS__ = { invoke } as never
  window.__TARNOVELI__ = { core: { invoke }, event: { listen: async () => () => {} } } as never
  return plans
}

it('reminds from the last list while the server cannot be reached, less what changed here', async () => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2025, 2, 10, 7, 0))
  const repo = await freshRepo()
  const { lessonIds } = await repo.seed.plan('C1', '2025-03-10', [
    { id: 'L1', week_day: 1, start_time: '08:00', end_time: '08:45' },
    { id: 'L2', week_day: 1, start_time: '09:00', end_time: '09:45' },
    { id: 'L3', week_day: 1, start_time: '10:00', end_time: '10:45' },
  ])
  const plans = fakeShell()
  const { session } = await import('@/core/data/session')
  const { rebuildNotificationPlan } = await import('@/core/reminders')
  session.save('access', 'refresh', { id: 'u1' })
  const at = (id: string, start: string, remind: string) =>
    reminderAt(`2025-03-10T${remind}:00`, { notification_key: `${id}:0`, lesson_id: id, start_time: start })
  const list = [at('L1', '08:00', '07:50'), at('L2', '09:00', '08:50'), at('L3', '10:00', '09:50')]
  let online = true
  vi.stubGlobal('fetch', async (input: RequestInfo | URL) => {
    if (!online) throw new TypeError('Failed to fetch')
    if (String(input).includes('/reminders')) return toResponse(json(200, { code: 0, data: list }))
    return toResponse(json(404, { code: 40400, message: 'no' }))
  })

  await rebuildNotificationPlan()
  expect(plans.at(-1)).toEqual(['L1:0', 'L2:0', 'L3:0'])

  // offline: L2 deleted and L3 moved on this device since the list came
  online = false
  await repo.store.removeLocal('lesson', lessonIds[1])
  await repo.store.upsertLocal('lesson', { id: 'L3', start_time: '11:00', end_time: '11:45' })
  await rebuildNotificationPlan()
  expect(plans.at(-1)).toEqual(['L1:0'])

  // back online, the server's list replaces the kept one; another user finds none of it
  online = true
  list.splice(1)
  await rebuildNotificationPlan()
  expect(plans.at(-1)).toEqual(['L1:0'])
  session.save('access-2', 'refresh-2', { id: 'u2' })
  online = false
  await rebuildNotificationPlan()
  expect(plans.at(-1)).toEqual([])
})
