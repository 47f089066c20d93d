// The page's sync engine, wired to the server, the local store, the session and the page's clock.
import { reportDropped } from '../../dropped'
import { onSessionGone, sessionOwner } from '../session'
import { currentDeviceId, ensureLocalDb, setSyncStatus } from '../store'
import { createSyncEngine } from './engine'
import type { SyncSession } from './owner'
import { httpWire } from './wire'

const signedIn: SyncSession = { owner: sessionOwner }

export const syncEngine = createSyncEngine({
  wire: httpWire,
  store: { open: ensureLocalDb, deviceId: currentDeviceId, setStatus: setSyncStatus },
  session: signedIn,
  clock: {
    every(ms, tick) {
      const timer = setInterval(tick, ms)
      return () => clearInterval(timer)
    },
  },
  log: { dropped: reportDropped },
})

// A session that ends (or passes to another user) leaves nothing to sync, and nothing it asked for is
// stored after.
onSessionGone(() => syncEngine.end())

export { createSyncEngine, FlushIncomplete, SYNC_INTERVAL_MS, type RefusedOperation, type SyncEngine, type SyncEngineDeps } from './engine'
export { applyChange, mergeChangesIn, mergedRow } from './merge'
export { MAX_PULL_PAGES } from './pull'
export { PUSH_BATCH_SIZE, STORAGE_FULL, type PushCounts } from './push'
export { SessionChanged } from '../sessionChanged'
export { httpWire, type BootstrapSnapshot, type ChangeItem, type ServerSyncStatus, type SyncWire } from './wire'
