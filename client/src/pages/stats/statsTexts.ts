// Texts of the growth report: minutes, the trend against the period before, the tip, category bars
// and the achievement line.
import { percentHalfUp } from '@/core/percent'
import type { RangeStatsView } from '@/core/data/repo/pointsRules'

export function minutesText(minutes: number | null | undefined): string {
  const m = Number(minutes) || 0
  if (m < 60) return `${m} 分钟`
  const hours = Math.floor(m / 60)
  const rest = m % 60
  return rest > 0 ? `${hours} 小时 ${rest} 分` : `${hours} 小时`
}

export function trendText(stats: RangeStatsView, prev: RangeStatsView | null, prevWord: string | null): string {
  if (!prevWord || !prev) return '稳定完成'
  const d = stats.completed - prev.completed
  if (d > 0) return `稳定完成，比${prevWord}多 ${d} 节`
  if (d < 0) return `比${prevWord}少 ${-d} 节，没关系`
  return `与${prevWord}持平，保持节奏`
}

export function tipText(stats: RangeStatsView): string {
  const steady = '最有效的一步：保持现在的节奏'
  let best: RangeStatsView['by_category'][number] | null = null
  for (const c of stats.by_category) if (best == null || c.completed > best.completed) best = c
  if (!best || !best.category_name || best.completed <= 0) return steady
  return `最有效的一步：把${best.category_name}放进固定时间`
}

export function categoryPercent(completed: number, planned: number): number {
  if (!(planned > 0)) return completed > 0 ? 100 : 0
  return Math.min(100, percentHalfUp(completed, planned))
}

const palette = ['--tv-primary', '--tv-sky', '--tv-mint', '--tv-sun', '--tv-coral']
const subjectColours: Record<string, string> = { 数学: '--tv-sun', 英语: '--tv-mint', 语文: '--tv-coral' }

export const categoryColour = (name: string, index: number) => `var(${subjectColours[name] ?? palette[index % palette.length]})`

export function achievementLine(periodWord: string, crownCount: number, achPoints: number | null): string {
  const points = achPoints == null ? '' : achPoints < 0 ? ` · ${achPoints} 积分` : ` · +${achPoints} 积分`
  return `${periodWord}成就：${crownCount} 个王冠${points}`
}

/** The dash of the completion ring: rate percent of the circumference, then a whole gap. */
export const RING_RADIUS = 56
export const RING_LENGTH = 2 * Math.PI * RING_RADIUS
export const ringDash = (rate: number) => `${(Math.max(0, Math.min(100, rate)) / 100) * RING_LENGTH} ${RING_LENGTH}`
