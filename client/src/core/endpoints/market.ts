// The schedule market's endpoints: shares, likes, redemptions and the competition. Every id and code
// goes into its path encoded: they come from routes and other families and must never change which
// endpoint is asked.
import { api } from '../data/api'

export interface MarketCourseLink {
  kind: string
  platform: string
  title: string
  url: string | null
  app_package: string | null
  bvid: string | null
}

export interface MarketShareLesson {
  week_day: number
  course_name: string
  start_time: string
  end_time: string
  duration_minutes: number
  points: number
  course_links: MarketCourseLink[]
}

export interface MarketShare {
  id: string
  share_code: string
  title: string
  description: string
  grade: string | null
  lesson_count: number
  like_count: number
  liked?: boolean
  snapshot?: { lessons: MarketShareLesson[] }
}

export interface MarketShareInput {
  title: string
  description: string
  grade: string | null
  week_plan_id?: string
  lessons?: MarketShareLesson[]
  week_start_date?: string
}

export type LeaderboardPeriod = 'daily' | 'weekly' | 'monthly'

export interface LeaderboardRow {
  rank: number
  user_id: string
  child_id: string
  completed: number
}

export interface PlanMarketStatus {
  /** 'market', or 'local' for a plan the market does not know (not shared, not redeemed, not pushed yet). */
  status: string
  share_id?: string | null
  in_competition: boolean
  content_intact: boolean
}

const segment = (value: string) => encodeURIComponent(value)

export const scheduleMarketApi = {
  listShares: (limit = 50) => api.get<{ items: MarketShare[] }>(`/schedule-market/shares?limit=${limit}`),
  getShareByCode: (code: string) => api.get<MarketShare>(`/schedule-market/shares/by-code/${segment(code.trim().toUpperCase())}`),
  getShare: (id: string) => api.get<MarketShare>(`/schedule-market/shares/${segment(id)}`),
  createShare: (input: MarketShareInput) => api.post<{ share_code: string } & Partial<MarketShare>>('/schedule-market/shares', input),
  likeShare: (id: string) => api.post<{ like_count: number }>(`/schedule-market/shares/${segment(id)}/like`),
  redeemShare: (code: string) => api.post<{ redemption_id: string }>('/schedule-market/redeem', { share_code: code }),
  linkRedemptionPlan: (redemptionId: string, target: { child_id: string; child_name: string; grade: string | null }) =>
    api.post<{ week_plan_id?: string; week_start_date?: string } | null>(`/schedule-market/redemptions/${segment(redemptionId)}/link-plan`, target),
  getLeaderboard: (id: string, period: LeaderboardPeriod = 'weekly') =>
    api.get<{ items: LeaderboardRow[] }>(`/schedule-market/shares/${segment(id)}/leaderboard?${new URLSearchParams({ period }).toString()}`),
  exitCompetition: (id: string) => api.post<unknown>(`/schedule-market/shares/${segment(id)}/exit`),
}

export function getPlanMarketStatus(planId: string): Promise<PlanMarketStatus> {
  return api.get<PlanMarketStatus>(`/schedule-market/plans/${segment(planId)}/status`)
}
