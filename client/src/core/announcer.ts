// One announcement and its listeners: a lower layer announces, the upper layers that subscribed hear
// it, and a listener's failure, thrown or rejected, is its own: the announcer and the other listeners
// go on, and the failure is reported as dropped under the announcement's name.
import { droppedAs, reportDropped } from './dropped'

export function announcer<Args extends unknown[] = []>(name: string) {
  const where = `${name}: listener`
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
          Promise.resolve(listener(...args)).catch(droppedAs(where, undefined))
        } catch (error) {
          reportDropped(where, error)
        }
      }
    },
  }
}
