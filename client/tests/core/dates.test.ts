// The date helpers must give the same calendar answers in every time zone. Node reads TZ anew whenever
// it is assigned, so each zone is set before any Date of its cases is made.
import { afterAll, describe, expect, it } from 'vitest'
import { addDays, hhmmToMinutes, isoWeek, localDateString, mondayOfWeekParam, nowIso, todayLocal, toNumber, weekdayNames, weekLabel } from '@/core/dates'

const originalZone = process.env.TZ
afterAll(() => {
  process.env.TZ = originalZone
})

const zones = ['UTC', 'Asia/Shanghai', 'Europe/Berlin', 'America/Los_Angeles', 'Pacific/Kiritimati']

describe.each(zones)('calendar helpers in %s', (zone) => {
  const local = (y: number, m: number, d: number, h = 0, min = 0) => {
    process.env.TZ = zone
    return new Date(y, m - 1, d, h, min)
  }

  it('runs in the zone it names', () => {
    process.env.TZ = zone
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(zone === 'UTC' ? 'UTC' : zone)
  })

  it.each([
    [2024, 12, 30, '2025-W01'],
    [2021, 1, 3, '2020-W53'],
    [2020, 12, 31, '2020-W53'],
    [2021, 1, 4, '2021-W01'],
    [2026, 12, 31, '2026-W53'],
    [2027, 1, 1, '2026-W53'],
    [2025, 3, 30, '2025-W13'],
    [2025, 10, 26, '2025-W43'],
  ])('isoWeek of %i-%i-%i is %s', (y, m, d, week) => {
    expect(isoWeek(local(y, m, d, 23, 30))).toBe(week)
    expect(isoWeek(local(y, m, d, 0, 30))).toBe(week)
  })

  it('localDateString and todayLocal give the local calendar day', () => {
    expect(localDateString(local(2025, 3, 5, 0, 30))).toBe('2025-03-05')
    expect(localDateString(local(2025, 3, 5, 23, 59))).toBe('2025-03-05')
    expect(todayLocal()).toBe(localDateString(new Date()))
  })

  it.each([
    ['2025-03-29', 1, '2025-03-30'],
    ['2025-03-30', 1, '2025-03-31'],
    ['2025-10-25', 1, '2025-10-26'],
    ['2025-10-26', 1, '2025-10-27'],
    ['2025-03-31', -2, '2025-03-29'],
    ['2024-12-30', 7, '2025-01-06'],
    ['2024-02-28', 1, '2024-02-29'],
  ])('addDays(%s, %i) is %s', (date, n, expected) => {
    process.env.TZ = zone
    expect(addDays(date, n)).toBe(expected)
  })

  it.each([
    ['2024-12-30', '2025 年第 01 周'],
    ['2025-03-24', '2025 年第 13 周'],
    ['2020-12-28', '2020 年第 53 周'],
  ])('weekLabel(%s) is %s', (monday, label) => {
    process.env.TZ = zone
    expect(weekLabel(monday)).toBe(label)
  })

  it.each([
    ['2025-W1', '2024-12-30'],
    ['2025-W01', '2024-12-30'],
    ['2026-W53', '2026-12-28'],
    ['2021-W0', '2020-12-28'],
    ['2025-03-05T10:00', '2025-03-05'],
    ['2025-W013', '2025-W013'],
  ])('mondayOfWeekParam(%s) is %s', (week, monday) => {
    process.env.TZ = zone
    expect(mondayOfWeekParam(week)).toBe(monday)
  })
})

describe('number and time helpers', () => {
  it.each([
    ['', undefined, 0],
    [null, 7, 0],
    [undefined, 30, 30],
    ['abc', 5, 5],
    [Infinity, 3, 3],
    ['12.5', 0, 12.5],
    [' 8 ', 0, 8],
  ])('toNumber(%j, %j) is %j', (value, fallback, expected) => {
    expect(toNumber(value, fallback)).toBe(expected)
  })

  it.each([
    ['07:05', 425],
    [null, 0],
    ['7', 420],
    ['xx:30', 30],
    ['10:20:59', 620],
    ['', 0],
  ])('hhmmToMinutes(%j) is %i', (time, minutes) => {
    expect(hhmmToMinutes(time)).toBe(minutes)
  })

  it('names the weekdays from Monday = 1 and gives UTC timestamps with milliseconds', () => {
    expect(weekdayNames).toEqual(['', '周一', '周二', '周三', '周四', '周五', '周六', '周日'])
    expect(nowIso()).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/)
  })
})
