// The course library: categories, courses and the links of each course.
import { refuse } from './refusal'
import { toNumber } from '../../dates'
import { getLocal, listLocal, newId, removeLocal, upsertLocal } from '../store'
import { bySortNoThenName } from './children'
import { writeLocal } from './writeLocal'

export interface CategoryView {
  id: string
  name: string
  sort_no: number
  course_count: number
}

export interface CourseView {
  id: string
  name: string
  category_id: string | null
  category_name: string | null
  default_duration_minutes: number
  default_points: number
  remark: string | null
  source: string
  status: string
}

export type LinkKind = 'web' | 'bilibili' | 'app'
export type LinkPlatform = 'any' | 'pc' | 'android' | 'ios'

export interface CourseLinkView {
  id: string
  course_id: string
  kind: string
  platform: string
  title: string
  url: string | null
  app_package: string | null
  bili_series_id: number | null
  bvid: string | null
  sort_no: number
}

export interface CourseInput {
  name: string
  category_id?: string | null
  default_duration_minutes?: unknown
  default_points?: unknown
  remark?: string | null
}

type Fields = Record<string, unknown>

const isActiveCourse = (row: Fields) => row.status !== 'archived' && row.status !== 'deleted'
const textOr = <T>(value: unknown, fallback: T): string | T => (value == null ? fallback : String(value))

function categoryView(row: Fields, courseCount: number): CategoryView {
  return { id: String(row.id), name: textOr(row.name, ''), sort_no: toNumber(row.sort_no), course_count: courseCount }
}

function courseView(row: Fields, categories: Map<string, Fields>): CourseView {
  const categoryId = row.category_id == null ? null : (row.category_id as string)
  const category = categoryId == null ? undefined : categories.get(String(categoryId))
  return {
    id: String(row.id),
    name: textOr(row.name, ''),
    category_id: categoryId,
    category_name: category ? textOr(category.name, '') : null,
    default_duration_minutes: toNumber(row.default_duration_minutes),
    default_points: toNumber(row.default_points),
    remark: row.remark == null ? null : (row.remark as string),
    source: textOr(row.source, 'user'),
    status: textOr(row.status, 'active'),
  }
}

function linkView(row: Fields): CourseLinkView {
  return {
    id: String(row.id),
    course_id: textOr(row.course_id, ''),
    kind: textOr(row.kind, 'web'),
    platform: textOr(row.platform, 'any'),
    title: textOr(row.title, ''),
    url: row.url == null ? null : (row.url as string),
    app_package: row.app_package == null ? null : (row.app_package as string),
    bili_series_id: typeof row.bili_series_id === 'number' ? row.bili_series_id : null,
    bvid: row.bvid == null ? null : (row.bvid as string),
    sort_no: toNumber(row.sort_no),
  }
}

export async function listCategories(): Promise<CategoryView[]> {
  const [categories, courses] = await Promise.all([listLocal<Fields>('course_category'), listLocal<Fields>('course', isActiveCourse)])
  const counts = new Map<string, number>()
  for (const course of courses) counts.set(String(course.category_id), (counts.get(String(course.category_id)) ?? 0) + 1)
  return categories.map((row) => categoryView(row, counts.get(String(row.id)) ?? 0)).sort(bySortNoThenName)
}

export function createCategory(input: { name: string; sort_no?: number }): Promise<CategoryView> {
  return writeLocal(async () => {
    const row = { id: newId(), name: input.name, sort_no: input.sort_no ?? 0, source: 'user' }
    await upsertLocal('course_category', row, { op: 'create' })
    return categoryView(row, 0)
  })
}

export function updateCategory(id: string, patch: Fields): Promise<void> {
  return writeLocal(async () => {
    const live = await getLocal('course_category', id)
    await upsertLocal('course_category', { ...(live ?? { id }), ...patch, id }, { op: 'update' })
  })
}

export function deleteCategory(id: string): Promise<void> {
  return writeLocal(async () => {
    const inUse = await listLocal<Fields>('course', (row) => row.category_id === id && isActiveCourse(row))
    if (inUse.length > 0) {
      refuse('conflict', `该分类下仍有 ${inUse.length} 门课程，请先移除或归档课程`, null, 40902)
    }
    await removeLocal('course_category', id)
  })
}

export async function listCourses(): Promise<CourseView[]> {
  const [courses, categories] = await Promise.all([listLocal<Fields>('course', isActiveCourse), listLocal<Fields>('course_category')])
  const byId = new Map(categories.map((row) => [String(row.id), row]))
  return courses.map((row) => courseView(row, byId)).sort((a, b) => a.name.localeCompare(b.name))
}

export function createCourse(input: CourseInput): Promise<Fields> {
  return writeLocal(async () => {
    const row = {
      id: newId(),
      name: input.name,
      category_id: input.category_id ?? null,
      default_duration_minutes: toNumber(input.default_duration_minutes, 30),
      default_points: toNumber(input.default_points),
      remark: input.remark ?? null,
      source: 'user',
      status: 'active',
    }
    await upsertLocal('course', row, { op: 'create' })
    return row
  })
}

export function updateCourse(id: string, patch: Fields): Promise<Fields> {
  return writeLocal(async () => {
    const live = await getLocal('course', id)
    const row = { ...(live ?? { id }), ...patch, id }
    await upsertLocal('course', row, { op: 'update' })
    return row
  })
}

/** Lessons already scheduled keep their own course name. */
export function deleteCourse(id: string): Promise<void> {
  return writeLocal(() => removeLocal('course', id))
}

export async function listCourseLinks(courseId: string): Promise<CourseLinkView[]> {
  const links = await listLocal<Fields>('course_link', { course_id: courseId })
  return links.map(linkView).sort((a, b) => a.sort_no - b.sort_no)
}

const defaultTitles: Record<string, string> = { bilibili: 'B站视频', app: 'App' }

/**
 * Stores, replaces or (with neither address nor package) removes the course's link of one kind and
 * platform. The change waits for the next sync turn. Only web addresses are stored: the server keeps
 * no other kind, and an operation it refused would stay stuck on this device.
 */
export async function upsertCourseLink(
  courseId: string,
  url: string | null | undefined,
  title?: string | null,
  kind?: string | null,
  platform?: string | null,
  appPackage?: string | null,
): Promise<CourseLinkView | null> {
  kind ??= 'web'
  platform ??= 'any'
  const links = await listLocal<Fields>('course_link', { course_id: courseId })
  const existing = links.find((row) => row.kind === kind && row.platform === platform)
  const address = (url ?? '').trim()
  const packageName = (appPackage ?? '').trim()
  if (!address && !packageName) {
    if (existing) await removeLocal('course_link', String(existing.id))
    return null
  }
  if (address && !/^https?:\/\//i.test(address)) {
    refuse('invalid', '链接地址需以 http:// 或 https:// 开头')
  }
  const bvid = kind === 'bilibili' ? (/video\/([A-Za-z0-9]+)/.exec(address)?.[1] ?? null) : null
  const fields = {
    course_id: courseId,
    kind,
    platform,
    title: (title ?? '').trim() || (defaultTitles[kind] ?? '课程链接'),
    url: address || null,
    app_package: packageName || null,
    bili_series_id: null,
    bvid,
    sort_no: 0,
  }
  const row = existing ? { ...existing, ...fields } : { id: newId(), ...fields }
  await upsertLocal('course_link', row, { op: existing ? 'update' : 'create' })
  return linkView(row)
}
