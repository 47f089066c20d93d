// The reminder plan is rebuilt after every sync turn, at session start and after a save that changes
// it. The rebuild is registered here when reminders are installed; until then there is nothing to do.
import { syncEngine } from '@/core/data/sync'
import { droppedAs, reportDropped } from '@/core/dropped'

type PlanRebuilder = () => Promise<unknown>

const REBUILD = 'reminders: plan rebuild'

let rebuilder: PlanRebuilder | null = null

export function setNotificationPlanRebuilder(rebuild: PlanRebuilder | null): void {
  rebuilder = rebuild
}

/** Starts a rebuild without waiting for it; the rebuild never fails, so a failure is reported as dropped. */
export function startNotificationPlanRebuild(): void {
  if (!rebuilder) return
  try {
    rebuilder().catch(droppedAs(REBUILD, undefined))
  } catch (error) {
    // a rebuild that throws before its promise exists counts like one that rejects
    reportDropped(REBUILD, error)
  }
}

/**
 * After a saved week or saved reminder settings: the rebuild asks the server for its reminder list,
 * so the change is pushed first (a push already under way is waited for). A failed push still rebuilds.
 */
export function startNotificationPlanRebuildAfterPush(): void {
  void syncEngine.pushSoon('reminders: push before the rebuild').then(startNotificationPlanRebuild)
}
