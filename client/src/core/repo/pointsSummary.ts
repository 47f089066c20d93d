// The points view of a child kept in the meta store (never synced) beside the change mark and the
// day it was built for: a read answers it while no write of family rows has happened since (in any
// tab: local writes, pulled pages, bootstrap, a user switch clears it) and the day is the same.
// Otherwise the view is rebuilt from the whole history and kept again.
import { CHANGE_MARK, ensureLocalDb, META, requestDone, transactionDone } from '@/core/store'
import type { FullLedger, PointsView } from './pointsRules'

interface PointsSummary {
  mark: unknown
  today: string
  view: PointsView
}

const summaryKey = (childId: string) => `points_summary:${childId}`

async function readMarkAndSummary(database: IDBDatabase, childId: string) {
  const meta = database.transaction(META, 'readonly').objectStore(META)
  const [mark, summary] = await Promise.all([requestDone(meta.get(CHANGE_MARK)), requestDone(meta.get(summaryKey(childId)))])
  return {
    // A store that never saw a write since it was made has no mark yet; that state is a mark too.
    mark: (mark as { value?: unknown } | undefined)?.value ?? null,
    summary: (summary as { value?: PointsSummary } | undefined)?.value,
  }
}

/** A ledger with an entry dated `now` (a completion without a time) differs on every read. */
const dependsOnNow = (full: FullLedger, now: string) => full.entries.some((e) => e.source_table === 'derived' && e.created_at === now)

export async function summarisedPoints(
  childId: string,
  today: string,
  now: string,
  rebuild: () => Promise<FullLedger>,
  viewOf: (full: FullLedger) => PointsView,
): Promise<PointsView> {
  const database = await ensureLocalDb()
  if (!database) return viewOf(await rebuild())
  // The mark is read before the rows: a write in between leaves a newer mark, so this summary is
  // never taken for the newer rows.
  const { mark, summary } = await readMarkAndSummary(database, childId)
  if (summary && summary.today === today && summary.mark === mark) return summary.view
  const full = await rebuild()
  const view = viewOf(full)
  if (!dependsOnNow(full, now)) {
    const transaction = database.transaction(META, 'readwrite')
    transaction.objectStore(META).put({ key: summaryKey(childId), value: { mark, today, view } satisfies PointsSummary })
    await transactionDone(transaction).catch(() => {})
  }
  return view
}
