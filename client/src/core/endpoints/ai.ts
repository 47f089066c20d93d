// The AI area's endpoints: scheduling jobs and the daily quota; job ids go into paths encoded.
import { api } from '../data/api'

export interface AiDayWindow {
  weekday: number
  start: string
  end: string
}

export interface AiCourseRequest {
  course_id?: string
  name: string
  weekly_count: number
  duration_minutes: number
  priority: number
}

export interface AiScheduleRequest {
  child_id: string
  iso_year: number
  iso_week: number
  day_windows: AiDayWindow[]
  bedtime: string
  courses: AiCourseRequest[]
  unavailable_dates: string[]
  min_gap_minutes: number
  max_consecutive_minutes: number
  note: string
}

export interface AiQuota {
  remaining: number
  limit: number
}

export interface AiScheduleJob {
  id: string
  /** pending or solving while the solver works, then ready, failed or applied; others read as a draft. */
  status: string
  error?: { code?: string; message?: string; reasons?: string[]; suggestions?: string[] } | null
  explain?: { summary?: string; lessons?: unknown; draft?: unknown; ignored_notes?: string[] } | null
}

const segment = (value: string) => encodeURIComponent(value)

export const createScheduleJob = (request: AiScheduleRequest) => api.post<AiScheduleJob>('/ai/schedule-jobs', request)
export const getScheduleJob = (id: string) => api.get<AiScheduleJob>(`/ai/schedule-jobs/${segment(id)}`)
export const applyScheduleJob = (id: string) => api.post<unknown>(`/ai/schedule-jobs/${segment(id)}/apply`)
export const fetchAiQuota = () => api.get<AiQuota>('/ai/quota')
