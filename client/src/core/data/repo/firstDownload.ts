// The first download of a device that holds no family data yet. It is retried until the server has
// answered, for as long as the same user stays signed in: until then nobody may take the account for
// one without children (a child entered on the welcome page would become a second copy of one that
// is still on its way).
import { ref } from 'vue'
import { sessionOwner } from '../session'
import { SessionChanged } from '../sessionChanged'
import { syncEngine } from '../sync'

/** Waits before the next attempt: 2 s, then twice as long each time, at most 30 s. */
export const retryDelayMs = (attempt: number) => Math.min(2000 * 2 ** attempt, 30_000)

const arriving = ref(false)
const failing = ref(false)

/** Whether the family's data is still on its way to this device, and whether the last attempt failed. */
export function useFirstDownload() {
  return { arriving, failing }
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))

let latest = 0

/** Answers once the server's data is stored, or once the session that asked for it has ended. */
export async function downloadFirst(): Promise<void> {
  const owner = sessionOwner()
  const mine = ++latest
  arriving.value = true
  failing.value = false
  try {
    for (let attempt = 0; sessionOwner() === owner; attempt++) {
      try {
        await syncEngine.download()
        return
      } catch (error) {
        if (error instanceof SessionChanged) return
        console.warn('[local_repo] bootstrap download failed; retrying', error)
        failing.value = true
      }
      await pause(retryDelayMs(attempt))
    }
  } finally {
    // a later session's download owns the state now
    if (mine === latest) {
      arriving.value = false
      failing.value = false
    }
  }
}
