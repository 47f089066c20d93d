// What the result step shows of a job, and the words for the failures of submitting, polling and applying.
import { ApiError, messageOf } from '@/core/apiError'
import type { AiScheduleJob } from '@/core/endpoints/ai'
import { isWorking, type DraftLesson } from './aiScheduleRules'

export type ResultView = 'working' | 'failed' | 'applied' | 'draft'

export function resultView(job: AiScheduleJob | null): ResultView {
  if (isWorking(job)) return 'working'
  if (job!.status === 'failed') return 'failed'
  return job!.status === 'applied' ? 'applied' : 'draft'
}

export const failureTitle = (job: AiScheduleJob | null) => (job?.error?.code === 'UNSATISFIABLE' ? '这些条件排不开' : '生成失败')

export const isQuotaExceeded = (error: unknown) => error instanceof ApiError && error.code === 'AI_QUOTA_EXCEEDED'

export function submitFailure(error: unknown): string {
  return isQuotaExceeded(error) ? '今日 AI 排课次数已用完，明天再来试试' : messageOf(error, '提交失败，请重试')
}

export const pollFailure = (error: unknown) => messageOf(error, '查询进度失败')

export function applyFailure(error: unknown): string {
  if (error instanceof ApiError && error.code === 'AI_JOB_INVALID') return error.message || '草稿已过期，请重新生成'
  return messageOf(error, '应用失败，请重试')
}

/** The draft's lessons in seven columns, Monday first. */
export function draftColumns(lessons: readonly DraftLesson[]): DraftLesson[][] {
  const columns: DraftLesson[][] = [[], [], [], [], [], [], []]
  for (const lesson of lessons) columns[lesson.day - 1]!.push(lesson)
  return columns
}
