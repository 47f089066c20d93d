// Promises over the local store. A claim writes the promise, its log entry and its points reward in
// one transaction, and claims of one child run one after another, so a reward is never written twice
// or without its claim. The reward and the log entry take ids derived from the promise, so two
// devices claiming it before either synced write one reward, not two.
import { nowIso, todayLocal } from '@/core/dates'
import { applyLocalChanges, getLocal, listLocal, newId, type LocalChange } from '@/core/data/store'
import { writeLocal } from './writeLocal'
import { promiseLogIdOf, promiseRewardIdOf } from './rowIds'
import { childPointRows, currentBalance } from './points'
import { fullLedger, type LedgerEntryView } from './pointsRules'
import {
  cancelRefusal,
  claimRefusal,
  conditionCourseId,
  conditionProgress,
  conditionViewsOf,
  courseIdsByName,
  earnedInRange,
  logViewsOf,
  promiseStatus,
  promiseViewOf,
  unmetConditions,
  type PromiseConditionRow,
  type PromiseConditionView,
  type PromiseInput,
  type PromiseLogRow,
  type PromiseRow,
  type PromiseView,
} from './promisesRules'
import { refuse } from './refusal'
import { serialForChild } from './weeks'
import { rowsWhere } from './weeksReads'
import { lessonsInRange as lessonsInRangeOf, type LessonInRange } from './weeksRules'

export type { PromiseConditionView, PromiseInput, PromiseLogView, PromiseStatus, PromiseView } from './promisesRules'

/** What every promise of one child is measured against, read once per call. */
interface ChildContext {
  entries: LedgerEntryView[]
  lessonsIn: (from: string, to: string) => LessonInRange[]
  namesToIds: Map<string, string>
}

async function childContext(childId: string): Promise<ChildContext> {
  const [rows, courses] = await Promise.all([childPointRows(childId), listLocal<{ id: string; name?: unknown }>('course')])
  const full = fullLedger(childId, rows, todayLocal(), nowIso())
  return {
    entries: full.entries,
    lessonsIn: (from, to) => lessonsInRangeOf(rows.plans, rows.lessons, rows.completions, childId, from, to),
    namesToIds: courseIdsByName(courses),
  }
}

function withProgress(row: PromiseRow, conditions: PromiseConditionView[], ctx: ChildContext) {
  const lessons = ctx.lessonsIn(String(row.start_date ?? ''), String(row.end_date ?? ''))
  const earned = earnedInRange(ctx.entries, String(row.start_date ?? ''), String(row.end_date ?? ''))
  for (const c of conditions) c.progress = conditionProgress(c, lessons, earned, ctx.namesToIds)
  return { conditions, lessons }
}

async function promiseParts(row: PromiseRow, ctx: ChildContext) {
  const [conditionRows, logRows] = await Promise.all([
    rowsWhere<PromiseConditionRow>('promise_condition', 'promise_id', row.id),
    rowsWhere<PromiseLogRow>('promise_log', 'promise_id', row.id),
  ])
  const { conditions, lessons } = withProgress(row, conditionViewsOf(row, conditionRows), ctx)
  return { conditions, lessons, log: logViewsOf(row, logRows) }
}

async function viewOf(row: PromiseRow, ctx: ChildContext): Promise<PromiseView> {
  const { conditions, log } = await promiseParts(row, ctx)
  return promiseViewOf(row, promiseStatus(row, todayLocal()), conditions, log)
}

const byCreatedDesc = (a: PromiseRow, b: PromiseRow) => {
  const x = String(a.created_at ?? '')
  const y = String(b.created_at ?? '')
  return x < y ? 1 : x > y ? -1 : 0
}

export async function listPromises(childId: string, status?: string | null): Promise<PromiseView[]> {
  const today = todayLocal()
  const rows = (await rowsWhere<PromiseRow>('promise', 'child_id', childId)).filter((r) => !status || promiseStatus(r, today) === status).sort(byCreatedDesc)
  if (rows.length === 0) return []
  const ctx = await childContext(childId)
  return Promise.all(rows.map((r) => viewOf(r, ctx)))
}

export function createPromise(childId: string, input: PromiseInput): Promise<PromiseView> {
  return writeLocal(async () => {
    if (String(input.end_date) < String(input.start_date)) refuse('invalid', '结束日期不能早于开始日期')
    const conditions = input.conditions ?? []
    if (input.type === 'rule' && conditions.length === 0) refuse('invalid', '规则约定至少需要一个达成条件')
    const now = nowIso()
    const namesToIds = courseIdsByName(await listLocal<{ id: string; name?: unknown }>('course'))
    const row: PromiseRow = {
      id: newId(),
      child_id: childId,
      title: input.title,
      type: input.type,
      start_date: input.start_date,
      end_date: input.end_date,
      reward_type: input.reward_type,
      reward_text: input.reward_text ?? null,
      reward_points: input.reward_points ?? 0,
      status: 'active',
      fulfilled_at: null,
      created_at: now,
    }
    const changes: LocalChange[] = [{ store: 'promise', row, op: 'create' }]
    conditions.forEach((c, seq) => {
      changes.push({
        store: 'promise_condition',
        op: 'create',
        row: {
          id: newId(),
          promise_id: row.id,
          child_id: childId,
          seq,
          cond_type: c.cond_type,
          target: Number(c.target),
          course_id: conditionCourseId(c, namesToIds),
          course_name: c.course_name ?? null,
          created_at: now,
        },
      })
    })
    changes.push({
      store: 'promise_log',
      op: 'create',
      row: { id: newId(), promise_id: row.id, child_id: childId, event: 'created', detail: null, created_at: now },
    })
    await applyLocalChanges(changes)
    return viewOf(row, await childContext(childId))
  })
}

async function livePromise(promiseId: string): Promise<PromiseRow> {
  const row = await getLocal<PromiseRow>('promise', promiseId)
  if (!row) refuse('not_found', '约定不存在')
  return row
}

const logChange = (row: PromiseRow, event: string, at: string): LocalChange => ({
  store: 'promise_log',
  op: 'create',
  row: { id: promiseLogIdOf(row.id, event), promise_id: row.id, child_id: row.child_id, event, detail: null, created_at: at },
})

export async function claimPromise(promiseId: string): Promise<void> {
  const first = await livePromise(promiseId)
  return serialForChild(String(first.child_id), () =>
    writeLocal(async () => {
      const row = await livePromise(promiseId)
      const refusal = claimRefusal(promiseStatus(row, todayLocal()))
      if (refusal) refuse('conflict', refusal)
      if (row.type === 'rule') {
        const { conditions, lessons } = await promiseParts(row, await childContext(String(row.child_id)))
        const unmet = unmetConditions(conditions, lessons)
        if (unmet.length > 0) refuse('invalid', '达成条件尚未满足', { conditions: unmet })
      }
      const now = nowIso()
      const changes: LocalChange[] = [
        { store: 'promise', op: 'update', row: { id: row.id, status: 'fulfilled', fulfilled_at: now } },
        logChange(row, 'fulfilled', now),
      ]
      const reward = Number(row.reward_points)
      if (row.reward_type === 'points' && reward > 0) {
        const balance = await currentBalance(String(row.child_id))
        changes.push({
          store: 'points_ledger',
          op: 'create',
          row: {
            id: promiseRewardIdOf(row.id),
            child_id: row.child_id,
            entry_type: 'promise_reward',
            delta: reward,
            note: `约定奖励「${row.title ?? ''}」`,
            created_at: now,
            source_table: 'promise',
            source_id: `promise:${row.id}`,
            balance_after: balance + reward,
          },
        })
      }
      await applyLocalChanges(changes)
    }),
  )
}

export async function cancelPromise(promiseId: string): Promise<void> {
  const first = await livePromise(promiseId)
  return serialForChild(String(first.child_id), () =>
    writeLocal(async () => {
      const row = await livePromise(promiseId)
      const status = promiseStatus(row, todayLocal())
      const refusal = cancelRefusal(status)
      if (refusal) refuse('conflict', refusal)
      if (status === 'cancelled') return
      const now = nowIso()
      await applyLocalChanges([{ store: 'promise', op: 'update', row: { id: row.id, status: 'cancelled' } }, logChange(row, 'cancelled', now)])
    }),
  )
}
