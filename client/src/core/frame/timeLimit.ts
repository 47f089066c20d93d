import { droppedAs } from '@/core/dropped'

/**
 * How long the web UI waits for the local session (whose first download needs the server) before it
 * goes on without it; the session keeps opening in the background.
 */
export const LOCAL_SESSION_WAIT_MS = 15000

/**
 * Resolves false when the promise fulfils within the time and true when the time runs out first;
 * rejects when the promise rejects within the time.
 */
function timedOut(promise: Promise<unknown>, ms: number): Promise<boolean> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve(true), ms)
    promise.then(
      () => {
        clearTimeout(timer)
        resolve(false)
      },
      (error: unknown) => {
        clearTimeout(timer)
        reject(error)
      },
    )
  })
}

/**
 * Waits for the opening local session at most `ms`, then goes on without it: a session that
 * arrives later runs `whenLate` (the children listed meanwhile were none), and a failure after the
 * wait is reported as `where`. Rejects when the session fails within the time.
 */
export async function waitForLocalSession(opening: Promise<unknown>, ms: number, whenLate: () => unknown, where: string): Promise<void> {
  if (await timedOut(opening, ms)) opening.then(whenLate).catch(droppedAs(where, undefined))
}
