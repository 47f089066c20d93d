// The points of a child kept in the meta store (never synced) beside the change mark and the day they
// were built for. A read answers them while the mark is the same; when only local writes the mark
// tells by their rows have happened since (ticks, unticks, points movements), the kept points follow
// those rows; otherwise (pulled pages, bootstrap, an import, a week saved, another day, a user switch
// clearing the store) they are rebuilt from the whole history and kept again.
import { droppedAs } from '@/core/dropped'
import { ensureLocalDb, META, readChangeMark, requestDone, transactionDone, type ChangeMark, type RowChange } from '@/core/data/store'
import type { FullLedger, PointsView } from './pointsRules'
import { followChanges, keptView, type KeptPoints, type PointsLookup } from './pointsSummaryRules'
import type { CompletionRow, LessonRow, WeekPlanRow } from './weeksRules'

/** What a read answers while the mark stays: only the page of the ledger. */
interface PointsSummary {
  mark: unknown
  today: string
  view: PointsView
}

/** What the points follow writes with: the newest entries whole and the sum of the older ones. */
interface KeptRecord {
  mark: unknown
  kept: KeptPoints
}

const summaryKey = (childId: string) => `points_summary:${childId}`
const keptKey = (childId: string) => `points_kept:${childId}`

/** The stores a follow reads; the mark and the rows are read in one transaction, so they agree. */
const FOLLOW_STORES = [META, 'lesson', 'week_plan', 'lesson_completion'] as const

/** The rows of the steps after `from`, or null when the mark does not tell them all. */
function changesSince(mark: ChangeMark, from: unknown): RowChange[] | null {
  const start = mark.steps.findIndex((step) => step.from === from)
  if (start < 0) return null
  const steps = mark.steps.slice(start)
  return steps.every((step) => Array.isArray(step.rows)) ? steps.flatMap((step) => step.rows) : null
}

const live = <T>(row: unknown) => (row != null && (row as { deleted_at?: unknown }).deleted_at == null ? (row as T) : undefined)

function lookupIn(transaction: IDBTransaction): PointsLookup {
  const byIndex = async <T>(store: string, field: string, value: string) =>
    ((await requestDone(transaction.objectStore(store).index(field).getAll(value))) as unknown[]).map((row) => live<T>(row)).filter((row) => row !== undefined)
  return {
    lesson: async (id) => live<LessonRow>(await requestDone(transaction.objectStore('lesson').get(id))),
    plan: async (id) => live<WeekPlanRow>(await requestDone(transaction.objectStore('week_plan').get(id))),
    planLessons: (planId) => byIndex<LessonRow>('lesson', 'week_plan_id', planId),
    completionsOf: async (ids) => (await Promise.all(ids.map((id) => byIndex<CompletionRow>('lesson_completion', 'lesson_id', id)))).flat(),
  }
}

async function readSummary(database: IDBDatabase, childId: string) {
  const meta = database.transaction(META, 'readonly').objectStore(META)
  const [mark, record] = await Promise.all([readChangeMark(meta), requestDone(meta.get(summaryKey(childId)))])
  return { mark: mark.value, summary: (record as { value?: PointsSummary } | undefined)?.value }
}

/** The kept points brought up to the current mark, or the mark alone when they cannot be. */
async function keptNow(database: IDBDatabase, childId: string, today: string): Promise<{ mark: unknown; kept: KeptPoints | null }> {
  const transaction = database.transaction([...FOLLOW_STORES], 'readonly')
  const meta = transaction.objectStore(META)
  const [mark, record] = await Promise.all([readChangeMark(meta), requestDone(meta.get(keptKey(childId)))])
  const { mark: keptMark, kept } = (record as { value?: Partial<KeptRecord> } | undefined)?.value ?? {}
  if (!kept || kept.today !== today) return { mark: mark.value, kept: null }
  if (keptMark === mark.value) return { mark: mark.value, kept }
  const changes = changesSince(mark, keptMark)
  // A follow that fails leaves the rebuild to answer.
  const followed = changes ? await followChanges(childId, kept, changes, lookupIn(transaction)).catch(droppedAs('points summary: follow', null)) : null
  return { mark: mark.value, kept: followed }
}

/** Keeps the points only while the mark they were built under is still the current one. */
async function keep(database: IDBDatabase, childId: string, mark: unknown, view: PointsView, kept: KeptPoints): Promise<void> {
  const transaction = database.transaction(META, 'readwrite')
  const meta = transaction.objectStore(META)
  const done = transactionDone(transaction)
  if ((await readChangeMark(meta)).value === mark) {
    meta.put({ key: summaryKey(childId), value: { mark, today: kept.today, view } satisfies PointsSummary })
    meta.put({ key: keptKey(childId), value: { mark, kept } satisfies KeptRecord })
  }
  await done
}

export async function summarisedPoints(
  childId: string,
  today: string,
  rebuild: () => Promise<{ full: FullLedger; kept: KeptPoints | null }>,
  viewOf: (full: FullLedger) => PointsView,
): Promise<PointsView> {
  const database = await ensureLocalDb()
  if (!database) return viewOf((await rebuild()).full)
  const { mark, summary } = await readSummary(database, childId)
  if (summary && summary.today === today && summary.mark === mark) return summary.view
  const followed = await keptNow(database, childId, today).catch(droppedAs('points summary: kept points', { mark: undefined, kept: null }))
  if (followed.kept) {
    const view = keptView(childId, followed.kept)
    await keep(database, childId, followed.mark, view, followed.kept).catch(droppedAs('points summary: keep', undefined))
    return view
  }
  // The mark is read before the rows of a rebuild, and a rebuild is kept only under that same mark:
  // a write in between leaves a newer mark, so these points are never taken for the newer rows.
  const rebuilt = await rebuild()
  const view = viewOf(rebuilt.full)
  if (rebuilt.kept) await keep(database, childId, mark, view, rebuilt.kept).catch(droppedAs('points summary: keep', undefined))
  return view
}
