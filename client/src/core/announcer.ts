// One announcement and its listeners: a lower layer announces, the upper layers that subscribed hear
// it, and a listener's failure, thrown or rejected, is its own: the announcer and the other listeners
// go on.
export function announcer<Args extends unknown[] = []>() {
  const listeners = new Set<(...args: Args) => unknown>()
  return {
    /** Answers the unsubscribe. */
    listen(listener: (...args: Args) => unknown): () => void {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    announce(...args: Args): void {
      for (const listener of [...listeners]) {
        try {
          Promise.resolve(listener(...args)).catch(() => {})
        } catch {
          // ignored like a rejection
        }
      }
    },
  }
}
