// One sync turn with status reporting: push, then pull. It never rejects. The indicator says offline
// only when the server could not be reached; a server that refused the push (a full cloud account,
// a fault of its own) still gets pulled from, and its own message is what the indicator shows.
import { ApiError } from '../../apiError'
import { droppedAs, reportDropped } from '../../dropped'
import { ServerUnreachable } from '../deadline'
import { session } from '../session'
import { ensureLocalDb, setSyncStatus } from '../store'
import { sessionOwner } from './owner'
import { pullChanges } from './pull'
import { pushOutbox } from './push'

const REFUSED_TEXT = '同步失败，请稍后重试'

/** The server's answer refusing a request: anything else (unreachable, a local fault) ends the turn. */
function refusalOf(error: unknown): string {
  if (error instanceof ApiError && error.status > 0) return error.message || REFUSED_TEXT
  throw error
}

export async function syncOnce(): Promise<void> {
  const database = await ensureLocalDb().catch(droppedAs('sync: local database', null))
  if (!database || !session.isLoggedIn) return
  const owner = sessionOwner()
  try {
    await setSyncStatus('syncing')
    let refusal: string | undefined
    let conflicts = 0
    try {
      conflicts = (await pushOutbox()).conflicts
    } catch (error) {
      refusal = refusalOf(error)
    }
    try {
      await pullChanges()
    } catch (error) {
      const pullRefusal = refusalOf(error)
      refusal ??= pullRefusal
    }
    if (sessionOwner() === owner) await setSyncStatus(conflicts > 0 ? 'conflict' : 'idle', refusal)
  } catch (error) {
    // A turn of a session that has ended tells nothing about the next one's.
    if (sessionOwner() !== owner) return
    // The server could not be reached (or the turn failed here): the data is not in step with the
    // server, and showing "idle" would say it is. (A flagged operation still shows as conflict.)
    if (!(error instanceof ServerUnreachable)) reportDropped('sync: turn', error)
    await setSyncStatus('offline').catch(droppedAs('sync: offline status', undefined))
  }
}
