// The sync status the frame's indicator shows: a flagged operation turns "idle" and "offline" into "conflict".
import { reportDropped } from '../../dropped'
import { ensureLocalDb } from './db'
import { readOutbox } from './outbox'
import type { SyncState, SyncStatus } from './types'

type Listener = (status: SyncStatus) => void

const listeners = new Set<Listener>()
let current: SyncStatus = { state: 'idle', pending: 0 }

export function getSyncStatus(): SyncStatus {
  return current
}

export async function setSyncStatus(state: SyncState, message?: string): Promise<void> {
  let pending = 0
  let flagged = 0
  try {
    const database = await ensureLocalDb()
    if (database) {
      for (const { op } of await readOutbox(database)) {
        if (op.status === 'pending') pending++
        else flagged++
      }
    }
  } catch (error) {
    reportDropped('sync status: outbox count', error)
    pending = 0
    flagged = 0
  }
  const shown: SyncState = (state === 'idle' || state === 'offline') && flagged > 0 ? 'conflict' : state
  current = message ? { state: shown, pending, message } : { state: shown, pending }
  for (const listener of [...listeners]) {
    try {
      listener(current)
    } catch (error) {
      // one broken listener must not keep the status from the others
      reportDropped('sync status: listener', error)
    }
  }
}

export function subscribeSyncStatus(listener: Listener): () => void {
  listeners.add(listener)
  try {
    listener(current)
  } catch (error) {
    reportDropped('sync status: listener', error)
  }
  return () => {
    listeners.delete(listener)
  }
}
