// One sync turn with status reporting: push, then pull. It never rejects.
import { session } from '../session'
import { ensureLocalDb, setSyncStatus } from '../store'
import { pullChanges } from './pull'
import { pushOutbox } from './push'

export async function syncOnce(): Promise<void> {
  const database = await ensureLocalDb().catch(() => null)
  if (!database || !session.isLoggedIn) return
  try {
    await setSyncStatus('syncing')
    const { conflicts } = await pushOutbox()
    await pullChanges()
    await setSyncStatus(conflicts > 0 ? 'conflict' : 'idle')
  } catch {
    // Whether the device lost its network or the server did not answer, the data is not in step with
    // the server: showing "idle" would say it is. (A flagged operation still shows as conflict.)
    await setSyncStatus('offline').catch(() => {})
  }
}
