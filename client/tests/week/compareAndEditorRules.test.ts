import { describe, expect, it } from 'vitest'
import { commonSlots, durationText, repairPair } from '@/pages/schedule/compareRules'
import { courseDragData, droppedCourseId, pans } from '@/pages/schedule/editor/editorRules'

const t = (start_time: string, end_time: string) => ({ start_time, end_time })

describe('common slots', () => {
  it.each([
    ['lessons that only touch', [t('08:00', '09:00')], [t('09:00', '10:00')], [false], [false], 0],
    ['a one-minute overlap', [t('08:00', '09:00')], [t('08:59', '09:30')], [true], [true], 1],
    ['one A lesson over two B lessons', [t('08:00', '10:00')], [t('08:30', '09:00'), t('09:30', '10:30')], [true], [true, true], 2],
    ['a lesson inside another', [t('09:00', '12:00'), t('13:00', '14:00')], [t('10:00', '10:30')], [true, false], [true], 1],
    ['an empty side', [t('08:00', '09:00')], [], [false], [], 0],
  ])('%s', (_, a, b, flagsA, flagsB, pairs) => {
    expect(commonSlots(a, b)).toEqual({ a: flagsA, b: flagsB, pairs })
  })
})

describe('comparison texts and choice', () => {
  it.each([
    [0, '0分钟'],
    [59, '59分钟'],
    [60, '1小时'],
    [90, '1小时30分'],
    [120, '2小时'],
  ])('%i minutes read %s', (minutes, text) => {
    expect(durationText(minutes)).toBe(text)
  })

  it.each([
    ['both stored children exist', 'b', 'a', ['a', 'b'], { a: 'b', b: 'a' }],
    ['deleted children', 'gone1', 'gone2', ['a', 'b', 'c'], { a: 'a', b: 'b' }],
    ['nothing stored', '', '', ['a', 'b'], { a: 'a', b: 'b' }],
    ['one child', '', '', ['a'], { a: 'a', b: '' }],
  ])('%s', (_, a, b, ids, pair) => {
    expect(repairPair(a, b, ids)).toEqual(pair)
  })
})

describe('editor drag data and pan', () => {
  it.each([
    [courseDragData('c1'), 'c1'],
    ['{"kind":"course","id":""}', null],
    ['{"kind":"lesson","id":"c1"}', null],
    ['{"kind":"course","id":5}', null],
    ['数学', null],
    ['null', null],
    ['', null],
  ])('drop data %s gives %s', (data, id) => {
    expect(droppedCourseId(data)).toBe(id)
  })

  it.each([
    [4, false],
    [-4, false],
    [5, true],
    [-5, true],
  ])('a movement of %i px pans: %s', (dx, panning) => {
    expect(pans(dx)).toBe(panning)
  })
})
