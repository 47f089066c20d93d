// The Today page's rows and texts, kept apart from the component so they can be checked as tables.
import { percentHalfUp } from '@/core/percent'
import { prefDefaults, reminderLeads } from '@/core/data/repo/prefs'
import type { LessonView } from '@/core/data/repo/weeksRules'

export interface TodayLesson extends LessonView {
  category: string | null
}

export interface TodayChild {
  id: string
  name: string
  birth_year?: number | null
  grade?: string | null
  gender?: string | null
  salutation_preference?: string | null
  custom_salutation?: string | null
  color?: string | null
}

export interface TodayChildRow {
  child: TodayChild
  greeting: string
  lessons: TodayLesson[]
  done: number
  pct: number
}

/** The lead shown before the preferences are read, or when they cannot be. */
export const DEFAULT_LEAD_MINUTES = reminderLeads(prefDefaults)[0]!

/** The first reminder lead, as the schedule and the settings read it. */
export function reminderLead(prefs: { remind_leads_minutes?: unknown; remind_lead_minutes?: unknown } | null): number {
  return prefs ? reminderLeads(prefs)[0]! : DEFAULT_LEAD_MINUTES
}

export function todayLessons(lessons: readonly LessonView[], weekday: number, categoryOfCourse: ReadonlyMap<string, string | null>): TodayLesson[] {
  return lessons.filter((l) => l.week_day === weekday).map((l) => ({ ...l, category: l.course_id ? (categoryOfCourse.get(l.course_id) ?? null) : null }))
}

export function recount(row: TodayChildRow): void {
  row.done = row.lessons.filter((l) => l.completed).length
  row.pct = percentHalfUp(row.done, row.lessons.length)
}

export function nextLesson(row: TodayChildRow): TodayLesson | null {
  return row.lessons.find((l) => !l.completed) ?? null
}

export function lessonTitle(lesson: { category: string | null; course_name: string }): string {
  return lesson.category ? `${lesson.category} · ${lesson.course_name}` : lesson.course_name
}

export function rateText(row: TodayChildRow): string {
  return row.lessons.length > 0 ? `今日完成率 ${row.pct}%` : '今天没有课程'
}

export function nextLabel(row: TodayChildRow): string {
  const next = nextLesson(row)
  return next ? `下一节 · ${next.start_time.slice(0, 5)}` : '下一节'
}

export function nextTitle(row: TodayChildRow): string {
  if (row.lessons.length === 0) return '今天没有课程'
  const next = nextLesson(row)
  return next ? lessonTitle(next) : '今天的课程已完成'
}

export function nextDetailsLong(lesson: TodayLesson): string {
  return `${lesson.duration_minutes} 分钟 · 完成后 +${lesson.points} 积分`
}

export function nextDetailsShort(lesson: TodayLesson): string {
  return `${lesson.duration_minutes} 分钟 · +${lesson.points} 积分`
}

export function pointsStillToGain(row: TodayChildRow): number {
  return row.lessons.filter((l) => !l.completed).reduce((sum, l) => sum + l.points, 0)
}

/** The hero's line for the current child. */
/** The header's line about one child; named when the page holds several, or it reads as everybody's. */
export function heroSubtitle(row: TodayChildRow | null, at: Date, named = false): string {
  if (!row) return '添加宝贝后，这里会显示今天的学习路径'
  const parts: string[] = named ? [row.child.name] : []
  const birthYear = row.child.birth_year
  if (birthYear != null) {
    const age = at.getFullYear() - Number(birthYear)
    if (age > 0) parts.push(`${age} 岁`)
  }
  if (row.child.grade) parts.push(row.child.grade)
  if (row.lessons.length > 0) parts.push(`今天有 ${row.lessons.length} 节课`, `已完成 ${row.done} 节`)
  else parts.push('今天没有课程')
  return parts.join(' · ')
}

const pad = (n: number) => String(n).padStart(2, '0')

/** A card's line under its title. */
export function cardDetails(lesson: TodayLesson, isNext: boolean, leadMinutes: number): string {
  if (lesson.completed) {
    if (!lesson.completed_at) return '已完成'
    const at = new Date(lesson.completed_at)
    if (Number.isNaN(at.getTime())) return '已完成'
    return `已完成 · ${pad(at.getHours())}:${pad(at.getMinutes())}`
  }
  if (isNext) {
    return `${lesson.start_time} - ${lesson.end_time} · ${lesson.duration_minutes} 分钟 · 开课前 ${leadMinutes} 分钟提醒`
  }
  return `${lesson.start_time} - ${lesson.end_time} · 完成后 +${lesson.points} 积分`
}

export type DevicePlatform = 'android' | 'ios' | 'pc'

export function devicePlatform(userAgent: string): DevicePlatform {
  const ua = userAgent.toLowerCase()
  if (ua.includes('android')) return 'android'
  if (ua.includes('iphone') || ua.includes('ipad')) return 'ios'
  return 'pc'
}

export function chooseLink<L extends { platform: string }>(links: readonly L[], platform: DevicePlatform): L | null {
  return links.find((l) => l.platform === platform) ?? links.find((l) => l.platform === 'any') ?? links[0] ?? null
}
