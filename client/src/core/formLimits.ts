// The limits of the family's fields, read from the one table the server reads too
// (fixtures/field-limits.json): the forms bound their boxes by it, and every local write is checked
// against it, so that no device stores a row the server would refuse for good.
import table from '../../../fixtures/field-limits.json'

type Rows = typeof table.rows
type Requests = typeof table.requests
type FieldOf<Groups> = { [G in keyof Groups & string]: `${G}.${keyof Groups[G] & string}` }[keyof Groups & string]

/** A field of a synced row or of a request, as "group.field" ("child.name", "ai_job.note"). */
export type LimitedField = FieldOf<Rows> | FieldOf<Requests>

/** One limit: at most `most` characters or items, a whole number in [least, most], or a time of day. */
export type FieldLimit = { label: string } & ({ kind: 'text' | 'count'; most: number } | { kind: 'whole'; least: number; most: number } | { kind: 'clock' })

function limitOf(entry: Record<string, unknown>): FieldLimit {
  const label = String(entry.label)
  if (typeof entry.text === 'number') return { label, kind: 'text', most: entry.text }
  if (typeof entry.count === 'number') return { label, kind: 'count', most: entry.count }
  if (Array.isArray(entry.whole)) return { label, kind: 'whole', least: Number(entry.whole[0]), most: Number(entry.whole[1]) }
  return { label, kind: 'clock' }
}

function limitsOf(groups: Record<string, Record<string, Record<string, unknown>>>): Map<string, FieldLimit> {
  const limits = new Map<string, FieldLimit>()
  for (const [group, fields] of Object.entries(groups)) for (const [field, entry] of Object.entries(fields)) limits.set(`${group}.${field}`, limitOf(entry))
  return limits
}

const rowLimits = limitsOf(table.rows)
const allLimits = new Map([...rowLimits, ...limitsOf(table.requests)])

export function fieldLimit(field: LimitedField): FieldLimit {
  return allLimits.get(field)!
}

/** The [least, most] of a whole-number field. */
export function wholeRange(field: LimitedField): { min: number; max: number } {
  const limit = fieldLimit(field)
  if (limit.kind !== 'whole') throw new Error(`${field} is no whole number`)
  return { min: limit.least, max: limit.most }
}

/** The most characters (or items) of a field. */
export function mostOf(field: LimitedField): number {
  const limit = fieldLimit(field)
  return 'most' in limit ? limit.most : 0
}

/** Longest text of each stored or requested text field, in characters after trimming. */
export const TEXT_LIMITS = Object.fromEntries(
  [...allLimits].filter(([, limit]) => limit.kind === 'text').map(([field]) => [field, mostOf(field as LimitedField)]),
) as Record<LimitedField, number>

export type TextField = LimitedField

export const FIRST_BIRTH_YEAR = 1900
/** A lesson lasts from 5 minutes (the rest gap's own size) to 10 hours. */
export const LESSON_MINUTES = wholeRange('lesson.duration_minutes')
/** Points a lesson earns, a promise rewards, a crown brings or one manual change moves. */
export const POINTS = wholeRange('lesson.points')

/** Characters as a reader counts them: an emoji is one. */
export const textLength = (text: string) => [...text].length

/** The refusal of a text over its field's limit, or null. */
export function tooLong(text: string, field: TextField, label: string): string | null {
  const limit = TEXT_LIMITS[field]
  return textLength(text.trim()) > limit ? `${label}最多 ${limit} 个字` : null
}

const CLOCK = /^(?:[01]\d|2[0-3]):[0-5]\d$|^24:00$/

/** Why one value is past its field's limit, in the field's label; values of another type pass. */
function valueRefusal(limit: FieldLimit, value: unknown): string | null {
  switch (limit.kind) {
    case 'text':
      return typeof value === 'string' && textLength(value.trim()) > limit.most ? `${limit.label}最多 ${limit.most} 个字` : null
    case 'count':
      return Array.isArray(value) && value.length > limit.most ? `${limit.label}最多 ${limit.most} 项` : null
    case 'whole':
      return typeof value === 'number' && !(Number.isInteger(value) && value >= limit.least && value <= limit.most)
        ? `${limit.label}需为 ${limit.least} 到 ${limit.most} 的整数`
        : null
    case 'clock':
      return typeof value === 'string' && !CLOCK.test(value) ? `${limit.label}需为 HH:MM 格式的时间` : null
  }
}

/**
 * The refusal of the first field of a synced row past its limit, or null: the same fields and edges
 * as the server's push reader, which would refuse such a row for good.
 */
export function rowRefusal(store: string, row: Record<string, unknown>): string | null {
  for (const [name, limit] of rowLimits) {
    const [group, field] = name.split('.') as [string, string]
    if (group !== store || !(field in row)) continue
    const refusal = valueRefusal(limit, row[field])
    if (refusal) return refusal
  }
  return null
}

/**
 * The row brought within its fields' limits: texts cut, numbers rounded into their range. For rows
 * the app derives from stored ones (a roll-forward's copies), whose source may come from an older
 * version that let more through: the copy is written, where refusing it would refuse the tick.
 */
export function fitToLimits<T extends object>(store: string, row: T): T {
  const fitted = { ...row } as Record<string, unknown>
  for (const [name, limit] of rowLimits) {
    const [group, field] = name.split('.') as [string, string]
    const value = fitted[field]
    if (group !== store) continue
    if (limit.kind === 'text' && typeof value === 'string' && textLength(value.trim()) > limit.most)
      fitted[field] = [...value.trim()].slice(0, limit.most).join('')
    if (limit.kind === 'whole' && typeof value === 'number' && Number.isFinite(value))
      fitted[field] = Math.min(limit.most, Math.max(limit.least, Math.round(value)))
  }
  return fitted as T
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
