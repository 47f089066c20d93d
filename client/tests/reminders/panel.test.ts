import { describe, expect, it, vi } from 'vitest'
import { createInbox, inboxTimeLabel, type InboxNotice } from '@/core/reminders/frame/inbox'
import { badgeText, explainerWorthShowing, lessonRows, stateLabel, type ExplainerConditions } from '@/core/reminders/frame/reminderRows'
import { reminderAt } from './fixtures'
import type { PermissionState } from '@/core/shell/notify'
import { waitFor } from '../waitFor'
import { expectDropped } from '../dropped'

const reminder = (state: string, remindAt: string) => reminderAt(remindAt, { state })
const localIso = (h: number, m: number) => new Date(2025, 2, 10, h, m).toISOString()

describe('panel rows and badge', () => {
  it.each([
    ['missed', localIso(7, 50), '已错过'],
    ['due', localIso(8, 0), '开始'],
    ['due', localIso(7, 50), '提醒'],
    ['pending', localIso(7, 50), '待开始'],
  ])('%s at %s reads %s', (state, at, label) => expect(stateLabel(reminder(state, at))).toBe(label))

  it.each([
    [0, null],
    [1, '1'],
    [99, '99'],
    [103, '99+'],
  ])('badge of %i', (count, text) => expect(badgeText(count)).toBe(text))

  it('shows each lesson once: the latest reminder that fell due, else the first to come', () => {
    const lead = (lesson: string, minutes: number, state: string) =>
      reminderAt(localIso(8, 0 - minutes), { notification_key: `${lesson}:${minutes}`, lesson_id: lesson, state })
    const rows = lessonRows([lead('L1', 10, 'due'), lead('L2', 15, 'pending'), lead('L1', 5, 'due'), lead('L1', 0, 'pending'), lead('L2', 0, 'pending')])
    expect(rows.map((r) => r.notification_key)).toEqual(['L1:5', 'L2:15'])
    expect(rows.map(stateLabel)).toEqual(['提醒', '待开始'])
    const inherited = { ...lead('', 0, 'due'), lesson_id: '' }
    expect(lessonRows([inherited, { ...inherited, notification_key: 'other' }])).toHaveLength(1)
  })

  it('labels inbox times by day', () => {
    const now = new Date(2025, 2, 10, 12, 0)
    expect(inboxTimeLabel(new Date(2025, 2, 10, 9, 5).toISOString(), now)).toBe('09:05')
    expect(inboxTimeLabel(new Date(2025, 2, 7, 9, 5).toISOString(), now)).toBe('3-7 09:05')
    expect(inboxTimeLabel('nonsense', now)).toBe('')
  })
})

describe('the permission explainer', () => {
  const base: ExplainerConditions = {
    onScreen: false,
    prompted: false,
    permission: 'default',
    weekPlanSaved: false,
    loaded: true,
    reminderCount: 2,
  }
  it.each<[string, Partial<ExplainerConditions>, boolean]>([
    ['loaded reminders', {}, true],
    ['a saved week without reminders', { weekPlanSaved: true, loaded: false, reminderCount: 0 }, true],
    ['already prompted on this device', { prompted: true }, false],
    ['permission granted', { permission: 'granted' }, false],
    ['permission denied', { permission: 'denied' }, false],
    ['already on screen', { onScreen: true }, false],
    ['reminders not loaded yet', { loaded: false }, false],
    ['no reminders and no saved week', { reminderCount: 0 }, false],
  ])('%s', (_name, change, shown) => expect(explainerWorthShowing({ ...base, ...change })).toBe(shown))
})

describe('the inbox', () => {
  const notice = (id: string, read = false): InboxNotice => ({ id, title: `t${id}`, body: `b${id}`, read, created_at: '' })

  function inboxWith(permission: PermissionState = 'granted') {
    let page: InboxNotice[] = []
    const deps = {
      isLoggedIn: vi.fn(() => true),
      fetchPage: vi.fn(async () => ({ items: page.map((n) => ({ ...n })) })),
      fetchUnread: vi.fn(async () => ({ unread: page.filter((n) => !n.read).length })),
      postRead: vi.fn(async () => {}),
      postReadAll: vi.fn(async () => {}),
      showNow: vi.fn(async () => true),
      requestPermission: vi.fn(async (): Promise<PermissionState> => 'granted'),
      permissionNow: vi.fn(async (): Promise<PermissionState> => 'granted'),
      permission: { value: permission },
    }
    return { deps, inbox: createInbox(deps), setPage: (items: InboxNotice[]) => (page = items) }
  }

  it('shows nothing from the first load and each later unread notice once', async () => {
    const { deps, inbox, setPage } = inboxWith()
    setPage(['1', '2', '3', '4', '5'].map((id) => notice(id)))
    await inbox.load()
    expect(deps.showNow).not.toHaveBeenCalled()
    expect(inbox.state.unread).toBe(5)
    setPage([notice('6'), ...['1', '2', '3', '4', '5'].map((id) => notice(id))])
    await inbox.load()
    await inbox.load()
    expect(deps.showNow.mock.calls).toEqual([['t6', 'b6']])
  })

  it('asks for permission once per page, showing the first notice only when granted', async () => {
    const { deps, inbox, setPage } = inboxWith('default')
    deps.requestPermission.mockResolvedValueOnce('denied')
    deps.permissionNow.mockResolvedValue('default')
    await inbox.load()
    setPage([notice('1')])
    await inbox.load()
    await waitFor(() => expect(deps.permissionNow).toHaveBeenCalled())
    expect(deps.showNow).not.toHaveBeenCalled()
    setPage([notice('2'), notice('1')])
    await inbox.load()
    expect(deps.requestPermission).toHaveBeenCalledTimes(1)
    expect(deps.showNow.mock.calls).toEqual([['t2', 'b2']])
  })

  it('undoes a failed read and fetches again after a failed read-all', async () => {
    expectDropped('inbox: mark read', 'inbox: mark all read')
    const { deps, inbox, setPage } = inboxWith()
    setPage([notice('1'), notice('2')])
    await inbox.load()
    deps.postRead.mockRejectedValueOnce(new Error('offline'))
    await inbox.markRead(inbox.state.items[0])
    expect(inbox.state.items[0].read).toBe(false)
    expect(inbox.state.unread).toBe(2)
    await inbox.markRead(inbox.state.items[0])
    expect(inbox.state.unread).toBe(1)

    deps.postReadAll.mockRejectedValueOnce(new Error('offline'))
    await inbox.markAllRead()
    expect(inbox.state.items.map((n) => n.read)).toEqual([false, false]) // the server's state again
    expect(deps.fetchPage).toHaveBeenCalledTimes(2)
  })

  it('keeps its list when a fetch fails and empties it when signed out', async () => {
    expectDropped('inbox: load')
    const { deps, inbox, setPage } = inboxWith()
    setPage([notice('1')])
    await inbox.load()
    deps.fetchUnread.mockRejectedValueOnce(new Error('offline'))
    await inbox.load()
    expect(inbox.state.items).toHaveLength(1)
    deps.isLoggedIn.mockReturnValue(false)
    await inbox.load()
    expect(inbox.state.items).toEqual([])
    expect(inbox.state.unread).toBe(0)
    // signed in again: the first fetch is a first load and shows nothing
    deps.isLoggedIn.mockReturnValue(true)
    setPage([notice('9')])
    await inbox.load()
    expect(deps.showNow).not.toHaveBeenCalled()
  })
})
