// Date, time and number helpers shared by the screens and the repository. Calendar dates are local;
// week arithmetic runs in UTC on the local year, month and day so that summer time cannot shift it.

export const weekdayNames: readonly string[] = ['', '周一', '周二', '周三', '周四', '周五', '周六', '周日']

const DAY_MS = 86_400_000

function pad(value: number, width = 2): string {
  return String(value).padStart(width, '0')
}

export function localDateString(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

/** The local calendar date of an ISO moment; text that is no moment keeps its first 10 characters. */
export function localDateOf(moment: string): string {
  const at = new Date(moment)
  return Number.isNaN(at.getTime()) ? moment.slice(0, 10) : localDateString(at)
}

/** The ISO weekday of a local date: 1 = Monday to 7 = Sunday. */
export function isoWeekday(at: Date): number {
  return ((at.getDay() + 6) % 7) + 1
}

function isoWeekParts(date: Date): { year: number; week: number } {
  const day = new Date(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()))
  const mondayIndex = (day.getUTCDay() + 6) % 7
  const thursday = new Date(day.getTime() + (3 - mondayIndex) * DAY_MS)
  const year = thursday.getUTCFullYear()
  const fourthOfJanuary = Date.UTC(year, 0, 4)
  const week = 1 + Math.round((thursday.getTime() - fourthOfJanuary) / (7 * DAY_MS))
  return { year, week }
}

export function isoWeek(date: Date): string {
  const { year, week } = isoWeekParts(date)
  return `${pad(year, 4)}-W${pad(week)}`
}

/** The current time as ISO-8601 UTC text with milliseconds. */
export function nowIso(): string {
  return new Date().toISOString()
}

export function todayLocal(): string {
  return localDateString(new Date())
}

function parseLocalDate(date: string): Date {
  const [year, month, day] = date
    .slice(0, 10)
    .split('-')
    .map((part) => Number(part))
  return new Date(year ?? NaN, (month ?? NaN) - 1, day ?? NaN)
}

/** The local date n calendar days after a YYYY-MM-DD date (before it for negative n). */
export function addDays(date: string, n: number): string {
  const start = parseLocalDate(date)
  return localDateString(new Date(start.getFullYear(), start.getMonth(), start.getDate() + n))
}

/** "2025 年第 01 周" for the ISO week of a YYYY-MM-DD date. */
export function weekLabel(monday: string): string {
  const { year, week } = isoWeekParts(parseLocalDate(monday))
  return `${pad(year, 4)} 年第 ${pad(week)} 周`
}

/** The Monday of an ISO week given as YYYY-Www or YYYY-Ww; any other text: its first 10 characters. */
export function mondayOfWeekParam(week: string): string {
  const match = /^(\d{4})-W(\d{1,2})$/.exec(week)
  if (!match) return week.slice(0, 10)
  const year = Number(match[1])
  const weekNumber = Number(match[2])
  const fourthOfJanuary = new Date(Date.UTC(year, 0, 4))
  const firstMonday = fourthOfJanuary.getTime() - ((fourthOfJanuary.getUTCDay() + 6) % 7) * DAY_MS
  return new Date(firstMonday + (weekNumber - 1) * 7 * DAY_MS).toISOString().slice(0, 10)
}

/** The value as a number when that is finite; empty text and null count as 0, anything else as the fallback. */
export function toNumber(value: unknown, fallback = 0): number {
  try {
    const number = Number(value)
    return Number.isFinite(number) ? number : fallback
  } catch {
    // not a drop: a value without a number in it (a symbol) is what the fallback is for
    return fallback
  }
}

/** Minutes of a whole day: a time of day is below it, and a lesson never reaches it. */
export const MINUTES_A_DAY = 24 * 60

/** Minutes since midnight of HH:MM; missing or non-numeric parts count as 0. */
export function hhmmToMinutes(time: unknown): number {
  const text = time == null ? '' : String(time)
  const [hours, minutes] = text.split(':')
  return toNumber(hours, 0) * 60 + toNumber(minutes, 0)
}
