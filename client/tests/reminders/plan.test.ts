import { describe, expect, it } from 'vitest'
import { HORIZON_MS, leadToastBody, planNotices } from '@/core/shell/notify/plan'
import { planItemOf } from '@/core/reminders'
import { reminderAt } from './fixtures'

const local = (y: number, m: number, d: number, h: number, min: number) => new Date(y, m - 1, d, h, min).getTime()
const offsetIso = (ms: number) => {
  // the same instant written with this machine's own offset, as the server writes the family's
  const date = new Date(ms)
  const off = -date.getTimezoneOffset()
  const sign = off >= 0 ? '+' : '-'
  const pad = (n: number) => String(Math.floor(Math.abs(n))).padStart(2, '0')
  const wall = new Date(ms + off * 60_000).toISOString().slice(0, 19)
  return `${wall}${sign}${pad(off / 60)}:${pad(off % 60)}`
}

const reminder = reminderAt

describe('reminder to notice', () => {
  const start = local(2025, 3, 10, 8, 0)
  const cases: { name: string; remindAt: string; lead: number | undefined; fire: number; body: string }[] = [
    { name: '10 minutes ahead', remindAt: offsetIso(start - 600_000), lead: 10, fire: start - 600_000, body: '还有 10 分钟开始 · 数学' },
    { name: 'at the start', remindAt: offsetIso(start), lead: 0, fire: start, body: '现在开始 · 数学' },
    { name: 'after the start', remindAt: offsetIso(start + 300_000), lead: -5, fire: start, body: '现在开始 · 数学' },
    { name: 'invalid time', remindAt: 'soon', lead: undefined, fire: start, body: '现在开始 · 数学' },
    { name: 'half a minute rounds up', remindAt: offsetIso(start - 90_000), lead: 2, fire: start - 120_000, body: '还有 2 分钟开始 · 数学' },
  ]
  it.each(cases)('$name', ({ remindAt, lead, fire, body }) => {
    const item = planItemOf(reminder(remindAt))
    expect(item.lead_minutes).toBe(lead)
    const [notice] = planNotices([item], fire - 1)
    expect(notice).toEqual({
      notificationKey: 'L1:2025-03-10:0',
      title: '小明 · 数学',
      body,
      fireAtMs: fire,
      lessonId: 'L1',
      childId: 'C1',
      lessonDate: '2025-03-10',
      fp: `${fire}|小明|数学|L1|C1`,
    })
  })

  it('keeps the first of a repeated key and only notices after now and within 336 hours', () => {
    const item = planItemOf(reminder(offsetIso(start)))
    const other = { ...item, course_name: '语文' }
    expect(planNotices([item, other], start - 1).map((n) => n.body)).toEqual(['现在开始 · 数学'])
    expect(planNotices([item], start)).toEqual([])
    expect(planNotices([item], start - HORIZON_MS)).toHaveLength(1)
    expect(planNotices([item], start - HORIZON_MS - 1)).toEqual([])
    expect(planNotices([{ ...item, lesson_date: '2025-02-30' }], start - 1)).toEqual([])
  })

  it('writes the lead into the body only when it is positive', () => {
    expect(leadToastBody(5, '英语')).toBe('还有 5 分钟开始 · 英语')
    expect(leadToastBody(undefined, '英语')).toBe('现在开始 · 英语')
  })
})
