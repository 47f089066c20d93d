// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Reminder } from '@/core/reminders'
import { waitFor } from '../waitFor'
import { expectDropped } from '../dropped'

const http = vi.hoisted(() => ({ get: vi.fn() }))
vi.mock('@/core/data/api', () => ({ api: { get: http.get, post: vi.fn() } }))

const today = () => {
  const d = new Date()
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}
const reminder = (key: string, state: string, lesson = 'L1', date = today()): Reminder => ({
  notification_key: key,
  state,
  lesson_date: date,
  start_time: '08:00',
  remind_at: '',
  lesson_id: lesson,
  child_id: 'C1',
  child_name: '小明',
  course_name: '数学',
})

// Each test loads the modules afresh (their state is per page); the first load compiles them.

beforeEach(() => {
  vi.resetModules()
  http.get.mockReset()
  localStorage.clear()
  localStorage.setItem('tarnoveli_access_token', 'token')
  localStorage.setItem('tarnoveli_user', JSON.stringify({ id: 'user-a' }))
})
afterEach(() => {
  delete window.__TARNOVELI_INTERNALS__
  delete window.__TARNOVELI__
})

describe('useReminders', () => {
  it('derives the due list, today’s open reminders and the lessons that need action', async () => {
    expectDropped('reminders: list')
    const { useReminders } = await import('@/core/reminders')
    http.get.mockResolvedValue([
      reminder('a10', 'due'),
      reminder('a5', 'missed'),
      reminder('b', 'pending', 'L2'),
      reminder('c', 'due', 'L3', '2099-01-01'),
      reminder('d', 'done', 'L4'),
    ])
    const r = useReminders()
    await r.refresh()
    expect(r.loaded.value).toBe(true)
    expect(r.dueReminders.value.map((x) => x.notification_key)).toEqual(['a10', 'c'])
    expect(r.undoneTodayReminders.value.map((x) => x.notification_key)).toEqual(['a10', 'a5', 'b'])
    expect(r.undoneTodayActionableCount.value).toBe(1) // two leads of one lesson count once

    http.get.mockRejectedValueOnce(new Error('offline'))
    await r.refresh()
    expect(r.items.value).toEqual([])
    localStorage.removeItem('tarnoveli_access_token')
    http.get.mockClear()
    await r.refresh()
    expect(http.get).not.toHaveBeenCalled()
  })

  function fakeAudio(state: 'running' | 'suspended') {
    const started: number[] = []
    const resumed: (() => void)[] = []
    class FakeAudio {
      state = state
      currentTime = 0
      destination = {}
      createOscillator() {
        return { type: '', frequency: { value: 0 }, connect() {}, start: (t: number) => started.push(t), stop() {} }
      }
      createGain() {
        return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} }
      }
      // Held until the test lets it through, as a browser holds it until the page is clicked.
      resume() {
        return new Promise<void>((resolve) =>
          resumed.push(() => {
            this.state = 'running'
            resolve()
          }),
        )
      }
    }
    ;(window as { AudioContext?: unknown }).AudioContext = FakeAudio
    return { started, resumed }
  }

  it('chimes each due reminder once, and only while the sound is on', async () => {
    const { started } = fakeAudio('running')
    const { chimeDueReminders, reminderSoundEnabled } = await import('@/core/reminders')
    chimeDueReminders([reminder('a', 'due')])
    expect(started).toEqual([])
    reminderSoundEnabled.value = true
    chimeDueReminders([reminder('a', 'due'), reminder('b', 'due')])
    chimeDueReminders([reminder('a', 'due')])
    expect(started).toHaveLength(4) // two tones for each of the two reminders
  })

  it('does not chime again after a reload for a reminder already chimed', async () => {
    const { started } = fakeAudio('running')
    const first = await import('@/core/reminders')
    first.reminderSoundEnabled.value = true
    first.chimeDueReminders([reminder('a', 'due')])
    expect(started).toHaveLength(2)
    vi.resetModules() // the page is loaded again
    const reloaded = await import('@/core/reminders')
    reloaded.reminderSoundEnabled.value = true
    reloaded.chimeDueReminders([reminder('a', 'due'), reminder('b', 'due')])
    expect(started).toHaveLength(4) // only b
  })

  it('tells the parent when the browser holds the chime back, until the page is clicked', async () => {
    const { resumed } = fakeAudio('suspended')
    const { chimeBlocked, chimeDueReminders, reminderSoundEnabled } = await import('@/core/reminders')
    reminderSoundEnabled.value = true
    chimeDueReminders([reminder('a', 'due')])
    expect(chimeBlocked.value).toBe(true)
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    expect(resumed).toHaveLength(2) // asked at the chime, and again at the click
    resumed.forEach((letThrough) => letThrough())
    await waitFor(() => expect(chimeBlocked.value).toBe(false))
  })
})

describe('the plan and the session', () => {
  function shell() {
    const invoke = vi.fn(async () => null)
    window.__TARNOVELI_INTERNALS__ = { invoke } as never
    window.__TARNOVELI__ = { core: { invoke }, event: { listen: async () => () => {} } } as never
    return invoke
  }

  it('rebuilds from the server list, and does nothing signed out', async () => {
    expectDropped('reminders: plan list')
    const invoke = shell()
    const { rebuildNotificationPlan } = await import('@/core/reminders')
    http.get.mockResolvedValue({ not: 'a list' })
    await rebuildNotificationPlan()
    expect(invoke).toHaveBeenCalledWith('notify_schedule', expect.objectContaining({ items: [] }))
    localStorage.removeItem('tarnoveli_access_token')
    invoke.mockClear()
    await rebuildNotificationPlan()
    expect(invoke).not.toHaveBeenCalled()
    http.get.mockRejectedValue(new Error('offline'))
    localStorage.setItem('tarnoveli_access_token', 'token')
    await expect(rebuildNotificationPlan()).resolves.toBeUndefined()
  })

  it.each([
    ['signs out', (session: typeof import('@/core/data/session').session) => session.clear()],
    ['passes to another user', (session: typeof import('@/core/data/session').session) => session.save('access-b', 'refresh-b', { id: 'b' })],
  ])('sends nothing of a rebuild whose list arrives after the session %s', async (_, end) => {
    const invoke = shell()
    const { rebuildNotificationPlan } = await import('@/core/reminders')
    const { session } = await import('@/core/data/session')
    session.save('access-a', 'refresh-a', { id: 'a' })
    let arrive: (list: Reminder[]) => void = () => {}
    http.get.mockImplementation((path: string) => (path.startsWith('/reminders') ? new Promise((resolve) => (arrive = resolve)) : Promise.resolve([])))
    const rebuilding = rebuildNotificationPlan()
    await waitFor(() => expect(http.get).toHaveBeenCalled())
    end(session)
    arrive([reminder('k1', 'upcoming')])
    await rebuilding
    expect(invoke.mock.calls.map((call) => (call as unknown[])[0])).not.toContain('notify_schedule')
  })

  it('says when the shell refuses the plan, until a plan is taken again', async () => {
    expectDropped('reminders: plan list')
    const invoke = shell()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { planRefused, rebuildNotificationPlan } = await import('@/core/reminders')
    http.get.mockResolvedValue([])
    invoke.mockRejectedValueOnce('invalid args `items` for command `notify_schedule`')
    await rebuildNotificationPlan()
    expect(planRefused.value).toBe(true)
    http.get.mockRejectedValueOnce(new Error('offline'))
    await rebuildNotificationPlan()
    expect(planRefused.value).toBe(true) // nothing reached the shell
    await rebuildNotificationPlan()
    expect(planRefused.value).toBe(false)
  })

  it('cancels every scheduled notice when the session ends or passes to another user', async () => {
    const invoke = shell()
    const { installReminders } = await import('@/core/reminders/frame/install')
    const { session } = await import('@/core/data/session')
    installReminders()
    const commands = () => invoke.mock.calls.map((call) => (call as unknown[])[0])
    session.save('t2', 'r2', { id: 'user-a' }) // the same user renewing the session
    await vi.dynamicImportSettled()
    expect(commands()).toEqual([])
    session.save('t3', 'r3', { id: 'user-b' })
    await waitFor(() => expect(commands()).toEqual(['notify_cancel_all']))
    session.clear()
    await waitFor(() => expect(commands()).toEqual(['notify_cancel_all', 'notify_cancel_all']))
  })
})
