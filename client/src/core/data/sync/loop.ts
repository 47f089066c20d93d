// The sync loop: one turn at once, then every 30 seconds and whenever the page becomes visible again;
// a turn asked for while another runs is dropped, not queued.
import { onSessionEnd, session } from '../session'
import { announceSyncTurnEnded } from './turnEnded'
import { syncOnce } from './syncOnce'

export const SYNC_INTERVAL_MS = 30_000

let timer: ReturnType<typeof setInterval> | null = null
let turnRunning: Promise<void> | null = null

function onVisibilityChange(): void {
  if (document.visibilityState === 'visible') void runSyncTurn()
}

/** One loop turn; answers when it is over (at once when another turn runs or nobody is signed in). */
export async function runSyncTurn(): Promise<void> {
  if (turnRunning || !session.isLoggedIn) return
  turnRunning = (async () => {
    await syncOnce()
    announceSyncTurnEnded()
  })()
  try {
    await turnRunning
  } finally {
    turnRunning = null
  }
}

/**
 * A turn that begins after the one under way, if any, has ended: its pull sees what the server holds
 * now, for instance a week the server has just written for another page.
 */
export async function runFreshSyncTurn(): Promise<void> {
  // not a drop: the turn's own caller hears its failure
  while (turnRunning) await turnRunning.catch(() => {})
  await runSyncTurn()
}

export function isSyncLoopRunning(): boolean {
  return timer !== null
}

export function startSyncLoop(): void {
  if (timer !== null) return
  timer = setInterval(() => void runSyncTurn(), SYNC_INTERVAL_MS)
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onVisibilityChange)
  // A turn of the session before (its answers are dropped) must not swallow this session's first one.
  void runFreshSyncTurn()
}

/** Stops the loop and waits for a turn under way, so nothing of the store's old state is pushed or pulled after. */
export async function stopSyncLoopAndWait(): Promise<void> {
  stopSyncLoop()
  // not a drop: as above
  await turnRunning?.catch(() => {})
}

export function stopSyncLoop(): void {
  if (timer !== null) clearInterval(timer)
  timer = null
  if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onVisibilityChange)
}

// A session that ends leaves nothing to sync.
onSessionEnd(stopSyncLoop)
