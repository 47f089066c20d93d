import { describe, expect, it } from 'vitest'
import { autoGapMinutes, lessonKey, minutesToTime, subjectAccent, timeToMinutes } from '@/core/week/lessons'

describe('autoGapMinutes', () => {
  it.each([
    [20, 5],
    [0, 5],
    [-30, 5],
    [23, 6],
    [25, 6],
    [30, 7],
    [35, 8],
    [40, 9],
    [44, 10],
    [45, 10],
    [200, 10],
    [22.5, 6], // rounded to 23 first
    [NaN, 5],
    [Infinity, 5],
    ['x', 5],
    ['30', 5], // text is not a number
    [null, 5],
  ])('after a lesson of %s minutes the gap is %i', (duration, gap) => {
    expect(autoGapMinutes(duration)).toBe(gap)
  })
})

describe('subjectAccent', () => {
  it.each([
    ['英语语文混合', false, 'coral'],
    ['数学思维', false, 'sun'],
    ['少儿英语', false, 'mint'],
    ['围棋', false, 'sky'],
    ['', false, 'sky'],
    [null, false, 'sky'],
    ['语文', true, 'mint'],
    [null, true, 'mint'],
  ] as const)('%s (completed %s) is %s', (name, completed, accent) => {
    expect(subjectAccent(name, completed)).toBe(accent)
  })
})

describe('lessonKey', () => {
  it.each([
    [{ id: 'L1', lesson_date: '2026-12-14', start_time: '08:00', course_name: '数学' }, 'id:L1'],
    [{ id: null, lesson_date: '2026-12-14', start_time: '08:00', course_name: '数学' }, 't:2026-12-14|08:00|数学'],
    [{ start_time: '08:00', course_name: '数学' }, 't:|08:00|数学'],
  ])('%o is keyed %s', (lesson, key) => {
    expect(lessonKey(lesson)).toBe(key)
  })

  it('gives two editor lessons with the same start and name one key whatever their day', () => {
    const monday = { week_day: 1, start_time: '08:00', course_name: '数学' }
    const friday = { week_day: 5, start_time: '08:00', course_name: '数学' }
    expect(lessonKey(monday)).toBe(lessonKey(friday))
  })
})

describe('time conversions', () => {
  it.each([
    ['00:00', 0],
    ['09:05', 545],
    ['23:59', 1439],
    ['24:00', 1440],
  ])('%s is %i minutes and back', (time, minutes) => {
    expect(timeToMinutes(time)).toBe(minutes)
    expect(minutesToTime(minutes)).toBe(time)
  })

  it('does not wrap past midnight', () => {
    expect(minutesToTime(1500)).toBe('25:00')
  })
})
