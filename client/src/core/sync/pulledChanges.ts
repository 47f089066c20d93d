// Screens that show synced rows hear when a pull stored other devices' changes, so what they show is
// never older than one sync turn.

type PulledChangesListener = (entityTypes: ReadonlySet<string>) => void

const listeners = new Set<PulledChangesListener>()

/** Answers the unsubscribe. */
export function onPulledChanges(listener: PulledChangesListener): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

export function announcePulledChanges(entityTypes: ReadonlySet<string>): void {
  if (entityTypes.size === 0) return
  for (const listener of [...listeners]) {
    try {
      listener(entityTypes)
    } catch {
      // one screen's failure must not keep the others from reading again
    }
  }
}
