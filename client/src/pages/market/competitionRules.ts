// The competition page's texts: the participation status and a leaderboard row's player.
import type { PlanMarketStatus } from '@/core/endpoints/market'

export function statusText(status: PlanMarketStatus | null): string {
  if (!status || status.status === 'local') return '当前课表不是来自课表市场'
  if (status.in_competition) return '参赛中 · 内容完整'
  if (status.content_intact === false) return '已退出（课表内容被修改）'
  return '已退出比赛'
}

export function playerName(row: { user_id: string; child_id: string }, children: readonly { id: string; name: string }[]): string {
  const own = children.find((c) => c.id === row.child_id)
  return own ? own.name : `选手 ${String(row.user_id).slice(0, 4).toUpperCase()}`
}
