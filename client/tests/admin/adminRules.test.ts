import { describe, expect, it } from 'vitest'
import type { ChildRow, CourseView } from '@/core/data/repo'
import {
  childFacts,
  childFields,
  childFormFrom,
  courseColors,
  courseFields,
  courseShown,
  emptyChildForm,
  emptyCourseForm,
  normalizeTab,
  UNCATEGORIZED,
  type ChildForm,
} from '@/pages/admin/adminRules'

const child = (fields: Partial<ChildRow> = {}): ChildRow => ({
  id: 'c1',
  name: '小米',
  sort_no: 3,
  color: null,
  birth_year: 2016,
  grade: null,
  gender: null,
  salutation_preference: 'auto',
  custom_salutation: null,
  status: 'active',
  ...fields,
})

describe('the tab', () => {
  it.each([
    [undefined, 'children'],
    ['children', 'children'],
    ['courses', 'courses'],
    ['other', 'children'],
    [['courses'], 'children'],
  ])('%j shows %s', (query, tab) => expect(normalizeTab(query)).toBe(tab))
})

describe('the child form', () => {
  it('fills from a stored child with the defaults for what it lacks', () => {
    expect(childFormFrom(child())).toEqual({
      name: '小米',
      sort_no: 3,
      color: '#4a90d9',
      birth_year: 2016,
      grade: '',
      gender: '',
      salutation_preference: 'auto',
      custom_salutation: '',
    })
    expect(childFormFrom(child({ salutation_preference: '' })).salutation_preference).toBe('auto')
  })

  const edit = (change: Partial<ChildForm>) => ({ ...childFormFrom(child()), ...change })
  it.each<[string, ChildForm, boolean, Record<string, unknown> | string]>([
    [
      'a new child with every field',
      { ...emptyChildForm(), name: ' 豆豆 ', birth_year: 2019, grade: ' 一年级 ', gender: 'female' },
      true,
      {
        name: '豆豆',
        sort_no: 0,
        color: '#4a90d9',
        birth_year: 2019,
        grade: '一年级',
        gender: 'female',
        salutation_preference: 'auto',
        custom_salutation: null,
      },
    ],
    ['a new child without a year', { ...emptyChildForm(), name: '豆豆' }, true, '请填写出生年份'],
    ['a name of blanks', edit({ name: '   ' }), false, '请填写名字'],
    [
      'an edit whose year was emptied keeps the stored year',
      edit({ birth_year: '' }),
      false,
      { name: '小米', sort_no: 3, color: '#4a90d9', grade: null, gender: null, salutation_preference: 'auto', custom_salutation: null },
    ],
    [
      'a custom greeting',
      edit({ salutation_preference: 'custom', custom_salutation: ' 加油呀 ' }),
      false,
      expect.objectContaining({ salutation_preference: 'custom', custom_salutation: '加油呀' }) as never,
    ],
    ['a custom greeting left blank', edit({ salutation_preference: 'custom', custom_salutation: '  ' }), false, '自定义问候不能为空'],
    [
      'back from custom to another salutation',
      edit({ salutation_preference: 'nickname', custom_salutation: '加油呀' }),
      false,
      expect.objectContaining({ salutation_preference: 'nickname', custom_salutation: null }) as never,
    ],
    ['an emptied colour', edit({ color: '' }), false, expect.objectContaining({ color: null }) as never],
  ])('%s', (_, form, adding, expected) => {
    expect(childFields(form, adding)).toEqual(expected)
  })

  it.each<[string, Partial<ChildRow>, string]>([
    ['age, grade and gender', { birth_year: 2016, grade: '三年级', gender: 'male' }, '9 岁 · 三年级 · 男孩'],
    ['born this year: no age', { birth_year: 2025, gender: 'prefer_not_to_say' }, '暂不填写'],
    ['nothing known', { birth_year: null }, ''],
    ['other', { birth_year: null, gender: 'other', grade: '初中' }, '初中 · 其他'],
  ])('facts line: %s', (_, fields, line) => {
    expect(childFacts(child(fields), new Date(2025, 5, 1))).toBe(line)
  })
})

describe('courses', () => {
  it.each<[string | null, string, string, string]>([
    ['小学数学', '--tv-pastel-sun', '--tv-sun', '--tv-sun'],
    ['英语编程', '--tv-pastel-mint', '--tv-mint', '--tv-mint'],
    ['语文阅读', '--tv-pastel-coral', '--tv-coral', '--tv-coral'],
    ['少儿编程', '--tv-pastel-sky', '--tv-sky', '--tv-sky'],
    ['美术', '--tv-pastel-sky', '--tv-primary', '--tv-sky'],
    [null, '--tv-pastel-sky', '--tv-primary', '--tv-sky'],
  ])('a course in %s takes the first matching colours', (category, background, accent, tile) => {
    expect(courseColors(category)).toEqual({
      background: `var(${background})`,
      border: `color-mix(in srgb, var(${accent}) 35%, var(--tv-border))`,
      tile: `var(${tile})`,
    })
  })

  const course = (name: string, category: [string, string] | null): CourseView => ({
    id: name,
    name,
    category_id: category?.[0] ?? null,
    category_name: category?.[1] ?? null,
    default_duration_minutes: 45,
    default_points: 10,
    remark: null,
    source: 'user',
    status: 'active',
  })
  const library = [course('口算', ['m', '数学']), course('Reading', ['e', '英语']), course('跳绳', null)]
  it.each<[string, string, string[]]>([
    ['', '', ['口算', 'Reading', '跳绳']],
    ['m', '', ['口算']],
    [UNCATEGORIZED, '', ['跳绳']],
    ['', '数学', ['口算']],
    ['', 'reading', ['Reading']],
    ['', '未分类', ['跳绳']],
    ['e', '数学', []],
  ])('filter %j with search %j', (filter, search, names) => {
    expect(library.filter((c) => courseShown(c, filter, search)).map((c) => c.name)).toEqual(names)
  })

  it.each<[string, Partial<ReturnType<typeof emptyCourseForm>>, Record<string, unknown> | string]>([
    ['the defaults', { name: ' 口算 ' }, { name: '口算', category_id: null, default_duration_minutes: 45, default_points: 10, remark: null }],
    ['an emptied duration', { name: '口算', default_duration_minutes: '' }, '课程时长需为 5 到 600 分钟的整数'],
    ['a zero duration', { name: '口算', default_duration_minutes: 0 }, '课程时长需为 5 到 600 分钟的整数'],
    ['emptied points', { name: '口算', default_points: '' }, '课程积分需为 0 到 9999 的整数'],
    [
      'zero points',
      { name: '口算', default_points: 0, category_id: 'm', remark: ' 每天 ' },
      { name: '口算', category_id: 'm', default_duration_minutes: 45, default_points: 0, remark: '每天' },
    ],
    ['a script address', { name: '口算', link: 'javascript:alert(1)' }, '课程链接需以 http:// 或 https:// 开头'],
    ['a data address', { name: '口算', link: 'data:text/html,x' }, '课程链接需以 http:// 或 https:// 开头'],
    ['a web address', { name: '口算', link: ' https://example.com/a ' }, expect.objectContaining({ name: '口算' }) as never],
    ['no name', { name: ' ' }, '请填写课程名'],
  ])('course form with %s', (_, change, expected) => {
    expect(courseFields({ ...emptyCourseForm(), ...change })).toEqual(expected)
  })
})
