// A push nobody waits on for its answer (after a local write, before a reminder rebuild or a restore).
// What the next sync turn tells the family itself is no drop: the server out of reach (offline), the
// server's refusal (its message), a session that ended while the push ran (its answers are dropped).
import { ApiError } from '../../apiError'
import { reportDropped } from '../../dropped'
import { ServerUnreachable } from '../deadline'
import { SessionChanged } from './owner'
import { pushOutbox } from './push'

function toldBySyncTurn(error: unknown): boolean {
  return error instanceof ServerUnreachable || error instanceof SessionChanged || (error instanceof ApiError && error.status > 0)
}

/** Pushes the outbox and answers when that is over; never rejects, and reports what it dropped at `where`. */
export async function pushInBackground(where: string): Promise<void> {
  try {
    await pushOutbox()
  } catch (error) {
    if (!toldBySyncTurn(error)) reportDropped(where, error)
  }
}
