// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ReminderPlanItem } from '@/core/shell/notify'
import { expectDropped } from '../dropped'

type Handler = (event: { event: string; payload: unknown }) => void

// The shell's two globals as a page sees them, with recorded calls and an emitter for taps.
function fakeShell(replies: Record<string, unknown> = {}) {
  const calls: { cmd: string; args?: Record<string, unknown> }[] = []
  const handlers: Handler[] = []
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args })
    return replies[cmd] ?? null
  })
  window.__TARNOVELI_INTERNALS__ = { invoke } as never
  window.__TARNOVELI__ = {
    core: { invoke },
    event: {
      listen: async (_name: string, handler: Handler) => {
        handlers.push(handler)
        return () => {}
      },
    },
  } as never
  return { calls, tap: (payload: unknown) => handlers.forEach((h) => h({ event: 'x', payload })) }
}

const item = (key: string, minutesAhead: number, course = '数学'): ReminderPlanItem => {
  const at = new Date(Date.now() + minutesAhead * 60_000)
  const pad = (n: number) => String(n).padStart(2, '0')
  return {
    notification_key: key,
    child_name: '小明',
    course_name: course,
    lesson_id: 'L1',
    child_id: 'C1',
    lesson_date: `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`,
    start_time: `${pad(at.getHours())}:${pad(at.getMinutes())}`,
    lead_minutes: 0,
  }
}

// Each test loads the modules afresh (their state is per page); the first load compiles them.

beforeEach(() => {
  vi.resetModules()
  vi.useFakeTimers()
  vi.setSystemTime(new Date(2025, 2, 10, 7, 0, 0))
})

afterEach(() => {
  vi.useRealTimers()
  delete window.__TARNOVELI_INTERNALS__
  delete window.__TARNOVELI__
  delete (window as { Notification?: unknown }).Notification
})

describe('inside the shell', () => {
  it('sends the plan, routes taps once within 2 s and takes the route of every tap it hears', async () => {
    const shell = fakeShell({ notify_take_pending_route: { lesson: 'L1' } })
    const bridge = await import('@/core/shell/notify')
    await bridge.scheduleNotifications([item('a', 30)])
    expect(shell.calls[0].cmd).toBe('notify_schedule')
    expect((shell.calls[0].args!.items as unknown[]).length).toBe(1)

    const routes: unknown[] = []
    bridge.initNotificationRouter((route) => routes.push(route))
    await vi.advanceTimersByTimeAsync(0)
    shell.tap({ lesson: 'L1' })
    await vi.advanceTimersByTimeAsync(50)
    expect(routes).toEqual([{ lesson: 'L1' }]) // the event and the pending route are one tap
    await vi.advanceTimersByTimeAsync(2000)
    shell.tap({ lesson: 'L1' })
    shell.tap({ lesson: 'L2' })
    expect(routes).toEqual([{ lesson: 'L1' }, { lesson: 'L1' }, { lesson: 'L2' }])
    // once at the start, then once per tap this page opened: a reload (F5) finds none of them pending
    expect(shell.calls.filter((c) => c.cmd === 'notify_take_pending_route')).toHaveLength(4)
  })

  it('sends the plan whole until the shell answers it, then only its changes', async () => {
    const shell = fakeShell({ notify_schedule_changes: 1 })
    const invoke = window.__TARNOVELI__!.core.invoke as ReturnType<typeof vi.fn>
    const bridge = await import('@/core/shell/notify')
    // Every call, those answered in place of the fake's own reply too.
    const calls = () => invoke.mock.calls as [string, Record<string, unknown>][]
    const sent = () => {
      const [cmd, args] = calls().at(-1)!
      const keys = (list: unknown) => (list as { notificationKey: string }[]).map((n) => n.notificationKey)
      if (cmd === 'notify_schedule') return ['whole', keys(args.items)]
      return ['changes', keys(args.changed), args.removed, args.base === calls().at(-2)?.[1]?.revision]
    }
    const steps: { what: string; before?: () => Promise<unknown> | void; plan: string[]; sent: unknown[] }[] = [
      { what: 'the first plan', plan: ['a', 'b'], sent: ['whole', ['a', 'b']] },
      { what: 'one added, one gone', plan: ['b', 'c'], sent: ['changes', ['c'], ['a'], true] },
      { what: 'nothing changed', plan: ['b', 'c'], sent: ['changes', [], [], true] },
      // the shell holds another revision (it answers null): the plan goes whole at once
      { what: 'another revision', before: () => void invoke.mockResolvedValueOnce(null), plan: ['c'], sent: ['whole', ['c']] },
      { what: 'a refused send', before: () => void invoke.mockRejectedValueOnce('refused'), plan: ['c', 'd'], sent: ['changes', ['d'], [], true] },
      { what: 'after the refusal', plan: ['d'], sent: ['whole', ['d']] },
      { what: 'after a cancel', before: () => bridge.cancelAll(), plan: ['d'], sent: ['whole', ['d']] },
    ]
    for (const step of steps) {
      await step.before?.()
      await bridge.scheduleNotifications(step.plan.map((key) => item(key, 30))).catch(() => {})
      expect(sent(), step.what).toEqual(step.sent)
    }
    // Sends and cancels reach the shell in the order they were asked for, one at a time.
    shell.calls.length = 0
    await Promise.all([bridge.scheduleNotifications([item('e', 30)]), bridge.cancelAll(), bridge.scheduleNotifications([item('f', 30)])])
    expect(shell.calls.map((c) => c.cmd)).toEqual(['notify_schedule_changes', 'notify_cancel_all', 'notify_schedule'])
  })

  it('delivers an empty pending route once and answers the shell permission', async () => {
    fakeShell({ notify_take_pending_route: {}, notify_request_permission: 'granted' })
    const bridge = await import('@/core/shell/notify')
    const routes: unknown[] = []
    bridge.initNotificationRouter((route) => routes.push(route))
    await vi.advanceTimersByTimeAsync(100)
    expect(routes).toEqual([{}])
    // the web view's own API would say "denied" here; the shell's answer is what counts
    ;(window as { Notification?: unknown }).Notification = { permission: 'denied' }
    expect(await bridge.currentPermission()).toBe('granted')
    expect(await bridge.requestPermission()).toBe('granted')
  })

  it('a failed show answers false', async () => {
    expectDropped('notices: show in the shell')
    const shell = fakeShell()
    ;(window.__TARNOVELI__!.core.invoke as ReturnType<typeof vi.fn>).mockRejectedValueOnce('service gone')
    const bridge = await import('@/core/shell/notify')
    expect(await bridge.showNow('t', 'b')).toBe(false)
    expect(await bridge.showNow('t', 'b')).toBe(true)
    expect(shell.calls.at(-1)).toEqual({ cmd: 'notify_show', args: { title: 't', body: 'b' } })
  })
})

describe('in a browser', () => {
  function fakeNotification() {
    const shown: { title: string; options: NotificationOptions; onclick?: () => void }[] = []
    class FakeNotification {
      static permission = 'granted'
      static requestPermission = vi.fn(async () => 'granted')
      onclick: (() => void) | null = null
      constructor(title: string, options: NotificationOptions) {
        shown.push(this as never)
        Object.assign(this, { title, options })
      }
    }
    ;(window as { Notification?: unknown }).Notification = FakeNotification
    return shown
  }

  it('keeps one timer per notice, restarted when its content changes, cleared by cancelAll', async () => {
    const shown = fakeNotification()
    const bridge = await import('@/core/shell/notify')
    const routes: unknown[] = []
    bridge.initNotificationRouter((route) => routes.push(route))
    await bridge.scheduleNotifications([item('a', 10), item('b', 20)])
    await bridge.scheduleNotifications([item('a', 10), item('b', 20, '语文')])
    await vi.advanceTimersByTimeAsync(10 * 60_000)
    expect(shown.map((n) => n.title)).toEqual(['小明 · 数学'])
    await vi.advanceTimersByTimeAsync(10 * 60_000)
    expect(shown.map((n) => n.title)).toEqual(['小明 · 数学', '小明 · 语文'])
    shown[0].onclick?.()
    expect(routes[0]).toMatchObject({ lesson: 'L1', child: 'C1' })

    await bridge.scheduleNotifications([item('c', 5)])
    await bridge.cancelAll()
    await vi.advanceTimersByTimeAsync(60 * 60_000)
    expect(shown).toHaveLength(2)
  })
})
