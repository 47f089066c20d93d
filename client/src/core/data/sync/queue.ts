// The one queue of a page's sync work: pushes, pulls and downloads run one at a time in the order
// they were asked for, so an answer is always stored before the next request of the page leaves and
// a pull never passes a push whose answer is on its way. When the server turns out to be out of reach,
// the work that was already waiting fails with the same error instead of starting (and waiting out its
// own deadline): a hung server ends a turn within one deadline.
import { ServerUnreachable } from '../deadline'

export interface TaskQueue {
  /** Runs `task` after everything queued before it. */
  run<T>(task: () => Promise<T>): Promise<T>
  /** Rejects at once everything that has not started with `error` (the session ended); a task under way finishes. */
  dropWaiting(error: Error): void
  /** Answers once everything queued so far has ended. */
  idle(): Promise<void>
}

interface Waiting {
  start(): Promise<void>
  fail(error: unknown): void
}

export function createTaskQueue(): TaskQueue {
  const waiting: Waiting[] = []
  let running: Promise<void> | null = null

  // The next task starts on a later tick, as a promise's reaction would: the caller has its promise
  // first, and a task is waiting (and can be dropped) until it starts.
  function next(): void {
    running = Promise.resolve().then(async () => {
      const task = waiting.shift()
      if (!task) {
        running = null
        return
      }
      await task.start()
      next()
    })
  }

  return {
    run<T>(task: () => Promise<T>): Promise<T> {
      return new Promise<T>((resolve, reject) => {
        const entry: Waiting = {
          fail: reject,
          async start() {
            try {
              resolve(await task())
            } catch (error) {
              reject(error)
              // what was waiting for the server when it turned out to be unreachable fails the same way
              if (error instanceof ServerUnreachable) for (const other of waiting.splice(0)) other.fail(error)
            }
          },
        }
        waiting.push(entry)
        if (!running) next()
      })
    },
    dropWaiting(error) {
      for (const entry of waiting.splice(0)) entry.fail(error)
    },
    async idle() {
      while (running) await running
    },
  }
}
