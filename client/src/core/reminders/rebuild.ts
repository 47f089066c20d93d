// The reminder plan is rebuilt after every sync turn, at session start and after a save that changes
// it. The rebuild is registered here when reminders are installed; until then there is nothing to do.
import { pushOutbox } from '@/core/data/sync/push'

type PlanRebuilder = () => Promise<unknown>

let rebuilder: PlanRebuilder | null = null

export function setNotificationPlanRebuilder(rebuild: PlanRebuilder | null): void {
  rebuilder = rebuild
}

/** Starts a rebuild without waiting for it; its failure is of no concern to the caller. */
export function startNotificationPlanRebuild(): void {
  if (!rebuilder) return
  try {
    rebuilder().catch(() => {})
  } catch {
    // a rebuild that throws before its promise exists is ignored like one that rejects
  }
}

/**
 * After a saved week or saved reminder settings: the rebuild asks the server for its reminder list,
 * so the change is pushed first (a push already under way is waited for). A failed push still rebuilds.
 */
export function startNotificationPlanRebuildAfterPush(): void {
  void pushOutbox()
    .catch(() => {})
    .then(startNotificationPlanRebuild)
}
