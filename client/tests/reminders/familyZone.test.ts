// A device an hour east of the family: the server reads lesson times in the family's zone and says
// so in its instants; the notices fire at those instants and count the minutes to the real start.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { planItemOf } from '@/core/reminders'
import { isStartReminder } from '@/core/reminders/frame/reminderRows'
import { planNotices } from '@/core/shell/notify/plan'
import { reminderAt } from './fixtures'

describe('a device east of the family zone', () => {
  const deviceZone = process.env.TZ
  beforeAll(() => {
    process.env.TZ = 'Asia/Tokyo'
  })
  afterAll(() => {
    process.env.TZ = deviceZone
  })
  const start = Date.parse('2025-03-10T08:00:00+08:00')
  const leads = [10, 5, 0]
  const reminders = leads.map((lead) =>
    reminderAt(new Date(start - lead * 60_000).toISOString().replace('Z', '+00:00'), {
      notification_key: `L1:2025-03-10:${lead}`,
      start_at: '2025-03-10T08:00:00+08:00',
    }),
  )

  it('fires each lead at its own moment with the minutes left to the start', () => {
    const notices = planNotices(reminders.map(planItemOf), start - 3_600_000)
    expect(notices.map((n) => [n.fireAtMs, n.body])).toEqual([
      [start - 600_000, '还有 10 分钟开始 · 数学'],
      [start - 300_000, '还有 5 分钟开始 · 数学'],
      [start, '现在开始 · 数学'],
    ])
  })

  it('tells the start reminder from the earlier ones', () => {
    expect(reminders.map(isStartReminder)).toEqual([false, false, true])
  })

  it('reads the lesson on this device when an older server gives no start instant', () => {
    const onDevice = new Date(2025, 2, 10, 8, 0).getTime()
    expect(onDevice).toBe(start - 3_600_000)
    const [older] = planNotices([planItemOf({ ...reminders[2]!, start_at: undefined })], onDevice - 60_000)
    expect(older!.fireAtMs).toBe(onDevice)
  })
})
