// Pure rules of the administration page: the tab, the child and course forms and how a course looks.
import type { ChildRow, CourseView } from '@/core/data/repo'
import { childAge } from '@/core/day/greetings'
import { birthYearError, durationError, filledNumber, lessonPointsError, tooLong } from '@/core/formLimits'
import { genderLabel } from '@/core/genders'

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

const hasYear = (value: ChildForm['birth_year']): value is number => filledNumber(value) != null

/** The fields to store, or the message that refuses the form. An edit without a year keeps the stored one. */
export function childFields(form: ChildForm, adding: boolean, at: Date = new Date()): Record<string, unknown> | string {
  const name = form.name.trim()
  if (!name) return '请填写名字'
  const nameError = tooLong(name, 'child.name', '名字')
  if (nameError) return nameError
  if (adding && !hasYear(form.birth_year)) return '请填写出生年份'
  const yearError = hasYear(form.birth_year) ? birthYearError(form.birth_year, at) : null
  if (yearError) return yearError
  const gradeError = tooLong(form.grade, 'child.grade', '年级')
  if (gradeError) return gradeError
  const custom = form.custom_salutation.trim()
  if (form.salutation_preference === 'custom' && !custom) return '自定义问候不能为空'
  const customError = form.salutation_preference === 'custom' ? tooLong(custom, 'child.custom_salutation', '自定义问候') : null
  if (customError) return customError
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

export function childFacts(child: ChildRow, at: Date): string {
  const age = childAge(child, at)
  const facts = [age != null && age > 0 ? `${age} 岁` : '', child.grade ?? '', genderLabel(child.gender)]
  return facts.filter(Boolean).join(' · ')
}

/**
 * The fields of a new or renamed category, or the message that refuses them. Two categories of one
 * name would give two filter pills nobody can tell apart.
 */
export function categoryFields(
  form: { name: string; sort_no: number | '' },
  others: readonly { id: string; name: string }[],
  ownId = '',
): { name: string; sort_no: number } | string {
  const name = form.name.trim()
  if (!name) return '请填写分类名'
  const lengthError = tooLong(name, 'course_category.name', '分类名')
  if (lengthError) return lengthError
  if (others.some((c) => c.id !== ownId && c.name.trim() === name)) return `已有名为「${name}」的分类`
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

export const WEB_ADDRESS = /^https?:\/\/\S+$/i

/** The five course fields, or the message that refuses the form before anything is written. */
export function courseFields(form: CourseForm): Record<string, unknown> | string {
  const name = form.name.trim()
  if (!name) return '请填写课程名'
  const refusal =
    tooLong(name, 'course.name', '课程名') ??
    durationError(form.default_duration_minutes) ??
    lessonPointsError(form.default_points) ??
    tooLong(form.remark, 'course.remark', '备注')
  if (refusal) return refusal
  const link = form.link.trim()
  if (link && !WEB_ADDRESS.test(link)) return '课程链接需以 http:// 或 https:// 开头'
  return {
    name,
    category_id: form.category_id || null,
    default_duration_minutes: Number(form.default_duration_minutes),
    default_points: Number(form.default_points),
    remark: form.remark.trim() || null,
  }
}
