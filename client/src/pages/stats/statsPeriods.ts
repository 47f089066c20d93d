// Periods of the growth report, their date ranges and the ranges they compare with.
import { addDays, isoWeekday, localDateString } from '@/core/dates'

export type PeriodKey = 'week' | 'month' | 'year' | 'custom'

export interface Period {
  key: PeriodKey
  button: string
  title: string
  subtitle: string
  word: string
  prevWord: string | null
  nextWord: string
  /** The family's two review questions, asked of this period and the one after it. */
  questions: readonly [string, string]
}

const subtitleOf = (unit: string) => `趋势、分类与王冠，一起看见这一${unit}的节奏。`
const questionsOf = (these: string, next: string) => [`${these}哪一次开始最顺利？`, `${next}想保留什么、减少什么？`] as const

export const periods: readonly Period[] = [
  {
    key: 'week',
    button: '本周',
    title: '本周成长报告',
    subtitle: subtitleOf('周'),
    word: '本周',
    prevWord: '上周',
    nextWord: '下一周',
    questions: questionsOf('这周', '下周'),
  },
  {
    key: 'month',
    button: '本月',
    title: '本月成长报告',
    subtitle: subtitleOf('月'),
    word: '本月',
    prevWord: '上月',
    nextWord: '下一月',
    questions: questionsOf('这个月', '下个月'),
  },
  {
    key: 'year',
    button: '本年',
    title: '本年成长报告',
    subtitle: subtitleOf('年'),
    word: '本年',
    prevWord: '去年',
    nextWord: '下一年',
    questions: questionsOf('今年', '明年'),
  },
  {
    key: 'custom',
    button: '自定义',
    title: '阶段成长报告',
    subtitle: subtitleOf('阶段'),
    word: '所选时段',
    prevWord: null,
    nextWord: '下一阶段',
    questions: questionsOf('这段时间', '接下来'),
  },
]

export const periodOf = (key: PeriodKey) => periods.find((p) => p.key === key)!

export interface DateRange {
  from: string
  to: string
}

const pad = (n: number) => String(n).padStart(2, '0')
const monthStart = (year: number, month: number) => `${String(year).padStart(4, '0')}-${pad(month)}-01`
/** The last day of a month: the day before the next month's first. */
const monthEnd = (year: number, month: number) => addDays(month === 12 ? monthStart(year + 1, 1) : monthStart(year, month + 1), -1)

export function weekRange(today: Date): DateRange {
  const day = localDateString(today)
  const from = addDays(day, 1 - isoWeekday(today))
  return { from, to: addDays(from, 6) }
}

/** The range of a fixed period around `today`; custom takes the two fields as they stand. */
export function rangeOf(key: PeriodKey, today: Date, custom: DateRange): DateRange {
  const year = today.getFullYear()
  const month = today.getMonth() + 1
  if (key === 'week') return weekRange(today)
  if (key === 'month') return { from: monthStart(year, month), to: monthEnd(year, month) }
  if (key === 'year') return { from: `${String(year).padStart(4, '0')}-01-01`, to: `${String(year).padStart(4, '0')}-12-31` }
  return custom
}

export function previousRange(key: PeriodKey, range: DateRange): DateRange | null {
  if (key === 'week') return { from: addDays(range.from, -7), to: addDays(range.to, -7) }
  const year = Number(range.from.slice(0, 4))
  const month = Number(range.from.slice(5, 7))
  if (key === 'month') {
    const [y, m] = month === 1 ? [year - 1, 12] : [year, month - 1]
    return { from: monthStart(y, m), to: monthEnd(y, m) }
  }
  if (key === 'year') return { from: `${String(year - 1).padStart(4, '0')}-01-01`, to: `${String(year - 1).padStart(4, '0')}-12-31` }
  return null
}
