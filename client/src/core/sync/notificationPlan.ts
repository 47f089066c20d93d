// The reminder plan is rebuilt after every sync turn and at session start. Its module belongs to the
// notification bridge, which registers its rebuild here when it loads; until then there is nothing to do.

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
