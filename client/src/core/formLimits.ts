// One set of limits for every form that edits the same field, so that a value one form takes is never
// refused by another, nor by the server (which keeps the same text lengths, fixtures/text-limits.json).

/** Longest text of each stored field, in characters after trimming. */
export const TEXT_LIMITS = {
  'child.name': 30,
  'child.grade': 20,
  'child.custom_salutation': 20,
  'course.name': 40,
  'course.remark': 100,
  'course_category.name': 20,
  'lesson.course_name': 40,
  'market_share.title': 100,
  'market_share.description': 500,
  'promise.title': 40,
  'promise.reward_text': 60,
  'points_ledger.note': 60,
} as const

export type TextField = keyof typeof TEXT_LIMITS

export const FIRST_BIRTH_YEAR = 1900
/** A lesson lasts from 5 minutes (the rest gap's own size) to 10 hours. */
export const LESSON_MINUTES = { min: 5, max: 600 } as const
/** Points a lesson earns, a promise rewards, a crown brings or one manual change moves. */
export const POINTS = { min: 0, max: 9999 } as const

/** Characters as a reader counts them: an emoji is one. */
export const textLength = (text: string) => [...text].length

/** The refusal of a text over its field's limit, or null. */
export function tooLong(text: string, field: TextField, label: string): string | null {
  const limit = TEXT_LIMITS[field]
  return textLength(text.trim()) > limit ? `${label}最多 ${limit} 个字` : null
}

/** An emptied number box holds '' (or null) rather than a number. */
export const filledNumber = (value: unknown): number | null => (value === '' || value == null || !Number.isFinite(Number(value)) ? null : Number(value))

/** The whole number in [min, max] the box holds, or null. */
export function wholeIn(value: unknown, min: number, max: number): number | null {
  const n = filledNumber(value)
  return n != null && Number.isInteger(n) && n >= min && n <= max ? n : null
}

export const lastBirthYear = (at: Date = new Date()) => at.getFullYear()

/** The refusal of a birth year outside 1900 to this year, or null. */
export function birthYearError(value: unknown, at: Date = new Date()): string | null {
  return wholeIn(value, FIRST_BIRTH_YEAR, lastBirthYear(at)) == null ? `出生年份应为 ${FIRST_BIRTH_YEAR} 到 ${lastBirthYear(at)} 之间的整数` : null
}

export const durationError = (value: unknown): string | null =>
  wholeIn(value, LESSON_MINUTES.min, LESSON_MINUTES.max) == null ? `课程时长需为 ${LESSON_MINUTES.min} 到 ${LESSON_MINUTES.max} 分钟的整数` : null

export const lessonPointsError = (value: unknown): string | null =>
  wholeIn(value, POINTS.min, POINTS.max) == null ? `课程积分需为 ${POINTS.min} 到 ${POINTS.max} 的整数` : null
