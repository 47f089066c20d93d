// Pure rules of the administration page: the tab, the child and course forms and how a course looks.
import type { ChildRow, CourseView } from '@/core/repo'
import { childAge } from '@/core/day/greetings'

export type AdminTab = 'children' | 'courses'
export const UNCATEGORIZED = '__uncategorized__'
const DEFAULT_COLOR = '#4a90d9'

export function normalizeTab(value: unknown): AdminTab {
  return value === 'courses' ? 'courses' : 'children'
}

export interface ChildForm {
  name: string
  sort_no: number
  color: string
  birth_year: number | '' | null
  grade: string
  gender: string
  salutation_preference: string
  custom_salutation: string
}

export function emptyChildForm(): ChildForm {
  return {
    name: '',
    sort_no: 0,
    color: DEFAULT_COLOR,
    birth_year: null,
    grade: '',
    gender: '',
    salutation_preference: 'auto',
    custom_salutation: '',
  }
}

export function childFormFrom(child: ChildRow): ChildForm {
  return {
    name: child.name,
    sort_no: Number(child.sort_no) || 0,
    color: child.color || DEFAULT_COLOR,
    birth_year: child.birth_year ?? null,
    grade: child.grade ?? '',
    gender: child.gender ?? '',
    salutation_preference: child.salutation_preference || 'auto',
    custom_salutation: child.custom_salutation ?? '',
  }
}

const hasYear = (value: ChildForm['birth_year']): value is number => value !== '' && value != null && Number.isFinite(Number(value))
const FIRST_YEAR = 1900
const LAST_YEAR = 2100

/** The fields to store, or the message that refuses the form. An edit without a year keeps the stored one. */
export function childFields(form: ChildForm, adding: boolean): Record<string, unknown> | string {
  const name = form.name.trim()
  if (!name) return '请填写名字'
  if (adding && !hasYear(form.birth_year)) return '请填写出生年份'
  if (hasYear(form.birth_year) && !(Number.isInteger(Number(form.birth_year)) && form.birth_year >= FIRST_YEAR && form.birth_year <= LAST_YEAR)) {
    return `出生年份应为 ${FIRST_YEAR} 到 ${LAST_YEAR} 之间的整数`
  }
  const custom = form.custom_salutation.trim()
  if (form.salutation_preference === 'custom' && !custom) return '自定义问候不能为空'
  const fields: Record<string, unknown> = {
    name,
    sort_no: form.sort_no,
    color: form.color || null,
    grade: form.grade.trim() || null,
    gender: form.gender || null,
    salutation_preference: form.salutation_preference || 'auto',
    custom_salutation: form.salutation_preference === 'custom' && custom ? custom : null,
  }
  if (hasYear(form.birth_year)) fields.birth_year = Number(form.birth_year)
  return fields
}

const cardGenders: Record<string, string> = {
  male: '男孩',
  female: '女孩',
  other: '其他',
  prefer_not_to_say: '暂不填写',
}

export function childFacts(child: ChildRow, at: Date): string {
  const age = childAge(child, at)
  const facts = [age != null && age > 0 ? `${age} 岁` : '', child.grade ?? '', child.gender ? (cardGenders[child.gender] ?? '') : '']
  return facts.filter(Boolean).join(' · ')
}

/** The fields of a new or renamed category, or the message that refuses them. */
export function categoryFields(form: { name: string; sort_no: number | '' }): { name: string; sort_no: number } | string {
  const name = form.name.trim()
  if (!name) return '请填写分类名'
  return { name, sort_no: Number(form.sort_no) || 0 }
}

export interface CourseColors {
  background: string
  border: string
  tile: string
}

const subjectColors: [string, string, string][] = [
  ['语文', '--tv-pastel-coral', '--tv-coral'],
  ['数学', '--tv-pastel-sun', '--tv-sun'],
  ['英语', '--tv-pastel-mint', '--tv-mint'],
  ['编程', '--tv-pastel-sky', '--tv-sky'],
]

export function courseColors(categoryName: string | null): CourseColors {
  const match = subjectColors.find(([word]) => (categoryName ?? '').includes(word))
  const [background, border, tile] = match ? [match[1], match[2], match[2]] : ['--tv-pastel-sky', '--tv-primary', '--tv-sky']
  return {
    background: `var(${background})`,
    border: `color-mix(in srgb, var(${border}) 35%, var(--tv-border))`,
    tile: `var(${tile})`,
  }
}

export function courseShown(course: CourseView, filter: string, search: string): boolean {
  if (filter === UNCATEGORIZED ? course.category_id != null : filter !== '' && course.category_id !== filter) {
    return false
  }
  const text = search.trim().toLowerCase()
  if (!text) return true
  return `${course.name} ${course.category_name ?? '未分类'}`.toLowerCase().includes(text)
}

export interface CourseForm {
  name: string
  category_id: string
  default_duration_minutes: number | '' | null
  default_points: number | '' | null
  remark: string
  link: string
}

export function emptyCourseForm(): CourseForm {
  return { name: '', category_id: '', default_duration_minutes: 45, default_points: 10, remark: '', link: '' }
}

export function courseFormFrom(course: CourseView): CourseForm {
  return {
    name: course.name,
    category_id: course.category_id ?? '',
    default_duration_minutes: course.default_duration_minutes,
    default_points: course.default_points,
    remark: course.remark ?? '',
    link: '',
  }
}

const numberIn = (value: CourseForm['default_points']): number | null =>
  value === '' || value == null || !Number.isFinite(Number(value)) ? null : Number(value)

export const WEB_ADDRESS = /^https?:\/\/\S+$/i

/** The five course fields, or the message that refuses the form before anything is written. */
export function courseFields(form: CourseForm): Record<string, unknown> | string {
  const name = form.name.trim()
  if (!name) return '请填写课程名'
  const minutes = numberIn(form.default_duration_minutes)
  if (minutes == null || minutes < 1) return '请填写时长，至少 1 分钟'
  const points = numberIn(form.default_points)
  if (points == null || points < 0) return '请填写积分，不能小于 0'
  const link = form.link.trim()
  if (link && !WEB_ADDRESS.test(link)) return '课程链接需以 http:// 或 https:// 开头'
  return {
    name,
    category_id: form.category_id || null,
    default_duration_minutes: minutes,
    default_points: points,
    remark: form.remark.trim() || null,
  }
}
