// @vitest-environment jsdom
// Two identical lessons that are not stored yet (a copied or imported week), and two children of one
// name, are drawn as two rows each: no view gives two rows the same render key, which would make Vue
// patch the wrong row and warn.
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ChildRow, CompareWeekView } from '@/core/data/repo'
import { distinctLessonKeys } from '@/core/week/lessons'
import CompareView from '@/pages/schedule/CompareView.vue'
import EditorDayColumn from '@/pages/schedule/editor/EditorDayColumn.vue'
import WeekView from '@/pages/schedule/WeekView.vue'
import { dayDescriptors, type EditLesson } from '@/pages/schedule/scheduleRules'

const piano = (): EditLesson => ({ course_id: null, course_name: '钢琴', week_day: 1, start_time: '09:00', end_time: '09:30', duration_minutes: 30, points: 2 })
const drawing = (): EditLesson => ({ ...piano(), course_name: '画画' })
const monday = dayDescriptors('2025-03-03')[0]!

/** The warnings Vue gave while the view was drawn and drawn again (it checks the keys of rows it reorders). */
async function warningsOf(draw: () => Promise<unknown>): Promise<string[]> {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  await draw()
  return warn.mock.calls.map((call) => String(call[0]))
}

afterEach(() => vi.restoreAllMocks())

describe('render keys', () => {
  it.each([
    ['two identical lessons', [piano(), piano()], ['t:|09:00|钢琴', 't:|09:00|钢琴#1']],
    ['three, and another between', [piano(), { ...piano(), id: 'x' }, piano(), piano()], ['t:|09:00|钢琴', 'id:x', 't:|09:00|钢琴#1', 't:|09:00|钢琴#2']],
    [
      'stored lessons keep their own keys',
      [
        { ...piano(), id: 'a' },
        { ...piano(), id: 'b' },
      ],
      ['id:a', 'id:b'],
    ],
  ])('%s', (_, lessons, keys) => {
    expect(distinctLessonKeys(lessons)).toEqual(keys)
  })

  it('the week, the editor and the comparison draw every row without a duplicate key', async () => {
    const child = (id: string): ChildRow => ({ id, name: '小米', sort_no: 0, status: 'active' }) as ChildRow
    const compare: CompareWeekView = {
      week_start: '2025-03-03',
      children: [
        { id: 'a', name: '小米', color: null },
        { id: 'b', name: '小米', color: null },
      ],
      days: [],
      totals: { a: { planned: 0, minutes: 0, completed: 0 }, b: { planned: 0, minutes: 0, completed: 0 } },
      common_slots: 0,
    }
    const week = { days: [monday], todayIso: '', highlightKey: '', targetDate: '', crownCount: 0, categoryOf: () => null }
    const column = { day: monday, courses: [], todayIso: '', formOpen: false, picking: false, clashKeys: new Set<string>() }
    const views = [
      () => mount(WeekView, { props: { ...week, lessonsByDay: { 1: [drawing()] } } }).setProps({ lessonsByDay: { 1: [piano(), piano()] } }),
      () => mount(EditorDayColumn, { props: { ...column, lessons: [drawing()] } }).setProps({ lessons: [piano(), piano()] }),
      () =>
        mount(CompareView, {
          props: {
            children: [child('a'), child('b')],
            data: {
              ...compare,
              children: [
                { id: 'a', name: '小雨', color: null },
                { id: 'b', name: '小川', color: null },
              ],
            },
            loading: false,
            error: '',
            a: 'a',
            b: 'b',
          },
          global: { stubs: { RouterLink: true } },
        }).setProps({ data: compare }),
    ]
    for (const view of views) expect((await warningsOf(view)).filter((w) => w.includes('Duplicate keys'))).toEqual([])
  })
})
