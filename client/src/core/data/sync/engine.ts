// The sync engine of one page: its loop (one turn at once, then every 30 seconds and whenever the page
// becomes visible again), the push queue, the pull and the downloads, with every request of the page's
// sync work in one queue (queue.ts). What it stands on is handed in: the wire to the server, the local
// store, the session, the clock and the log, so that tests hold answers, time and sessions themselves.
import { ApiError } from '../../apiError'
import { announcer } from '../../announcer'
import { ServerUnreachable } from '../deadline'
import { entityStores, OUTBOX, readOutbox, requestDone, type EntityStore, type OutboxEntry, type Row, type SyncState } from '../store'
import { deleteOpIn } from '../store/outbox'
import { resetOutboxIndex } from '../store/outboxIndex'
import { download } from './bootstrap'
import { SessionChanged } from '../sessionChanged'
import { ownedWrite, type SyncSession } from './owner'
import { lowerCursorIn, storedCursor } from './cursor'
import { pull } from './pull'
import { pendingEntries, pushBatch, type PushCounts } from './push'
import { createTaskQueue } from './queue'
import { queueAllLocal } from './upload'
import type { BootstrapSnapshot, ServerSyncStatus, SyncWire } from './wire'

export const SYNC_INTERVAL_MS = 30_000

/** The local store as the engine uses it. */
export interface SyncStore {
  open(): Promise<IDBDatabase | null>
  deviceId(): string | null
  setStatus(state: SyncState, message?: string): Promise<void>
}

export interface SyncClock {
  /** Runs `tick` every `ms` milliseconds until the answered function is called. */
  every(ms: number, tick: () => void): () => void
}

export interface SyncLog {
  /** An error dropped on purpose (`reportDropped`). */
  dropped(where: string, error: unknown): void
}

export interface SyncEngineDeps {
  wire: SyncWire
  store: SyncStore
  session: SyncSession
  clock: SyncClock
  log: SyncLog
}

/**
 * Changes that stayed unsent after a flush: the server's refusal (its code, status and words) when it
 * gave one, else how many are left.
 */
export class FlushIncomplete extends ApiError {
  constructor(
    readonly unsent: number,
    cause?: unknown,
  ) {
    const refusal = cause instanceof ApiError ? cause : null
    super(refusal?.code ?? 'SYNC_UNSENT', refusal?.message || `还有 ${unsent} 条更改没有上传`, refusal?.status ?? 0, refusal?.data ?? null)
    this.name = 'FlushIncomplete'
    this.cause = cause
  }
}

/** An operation the server refused for good, as the account page lists it. */
export interface RefusedOperation {
  key: number
  entity_type: EntityStore
  entity_id: string
  action: OutboxEntry['op']['action']
  payload: Record<string, unknown>
  /** The server's own words. */
  reason: string
  client_ts: string
}

const NOTHING: PushCounts = { pushed: 0, conflicts: 0 }
const REFUSED_TEXT = '同步失败，请稍后重试'

/** The server's answer refusing a request: anything else (unreachable, a local fault) ends the turn. */
function refusalOf(error: unknown): string {
  if (error instanceof ApiError && error.status > 0) return error.message || REFUSED_TEXT
  throw error
}

/** What the next sync turn tells the family itself: the server out of reach, its refusal, a session gone. */
function toldBySyncTurn(error: unknown): boolean {
  return error instanceof ServerUnreachable || error instanceof SessionChanged || (error instanceof ApiError && error.status > 0)
}

function reasonOf(error: unknown): string {
  if (typeof error === 'string' && error) return error
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') return (error as { message: string }).message
  return '服务器拒绝了这条更改'
}

export function createSyncEngine({ wire, store, session, clock, log }: SyncEngineDeps) {
  const queue = createTaskQueue()
  const turnEnded = announcer('sync turn ended')
  const pulled = announcer<[entityTypes: ReadonlySet<string>]>('pulled changes')
  let waitingPush: Promise<PushCounts> | null = null
  let stopTimer: (() => void) | null = null
  let turnRunning: Promise<void> | null = null

  /** Runs `work` in the queue for whoever is signed in when it starts; `idle` without a session or a store. */
  function queued<T>(idle: T, work: (database: IDBDatabase, owner: string) => Promise<T>): Promise<T> {
    return queue.run(async () => {
      const database = await store.open()
      const owner = session.owner()
      if (!database || owner === null) return idle
      return work(database, owner)
    })
  }

  /** Pushes the first pending operations; joins a push that is waiting to start rather than adding another. */
  function push(): Promise<PushCounts> {
    if (waitingPush) return waitingPush
    const next = queue.run(async () => {
      // from here on a push asked for reads the outbox afresh
      waitingPush = null
      const database = await store.open()
      const owner = session.owner()
      if (!database || owner === null) return NOTHING
      return pushBatch({ database, wire, session, deviceId: store.deviceId() }, owner)
    })
    waitingPush = next
    const settled = () => {
      if (waitingPush === next) waitingPush = null
    }
    next.then(settled, settled)
    return next
  }

  async function pendingCount(): Promise<number> {
    const database = await store.open()
    return database ? (await pendingEntries(database)).length : 0
  }

  /**
   * Pushes batch after batch until nothing sendable is left (an operation the server refused for good
   * is not sendable, and does not hold back the ones behind it). Rejects with the server's refusal, or
   * as unreachable, when something stays unsent, and with SessionChanged when the session ends meanwhile.
   */
  async function flush(): Promise<PushCounts> {
    const total = { ...NOTHING }
    const owner = session.owner()
    // signed out, nothing of this device can be sent (and nothing is waited for)
    if (owner === null) return total
    for (;;) {
      let counts: PushCounts
      try {
        counts = await push()
      } catch (error) {
        if (error instanceof ServerUnreachable || error instanceof SessionChanged) throw error
        throw new FlushIncomplete(await pendingCount(), error)
      }
      if (session.owner() !== owner) throw new SessionChanged()
      total.pushed += counts.pushed
      total.conflicts += counts.conflicts
      const left = await pendingCount()
      if (left === 0) return total
      // the server answered none of the batch: it would answer the same again
      if (counts.pushed + counts.conflicts === 0) throw new FlushIncomplete(left)
    }
  }

  /** Pulls the change feed; a cursor past the server's head downloads the family's data again. */
  function pullChanges(): Promise<{ applied: number; cursor: number }> {
    return queued({ applied: 0, cursor: 0 }, async (database, owner) => {
      const context = { database, wire, session }
      const result = await pull(context, owner)
      if (result.pastHead) {
        await download(database, wire, session, owner)
        pulled.announce(new Set(entityStores))
        return { applied: 0, cursor: await storedCursor(database) }
      }
      if (result.changedTypes.size > 0) pulled.announce(result.changedTypes)
      return { applied: result.applied, cursor: result.cursor }
    })
  }

  /** Replaces every entity store with the server's snapshot; the outbox stays. */
  function downloadAll(): Promise<void> {
    return queued(undefined, (database, owner) => download(database, wire, session, owner))
  }

  /** One sync turn with its status: push, then pull. It never rejects. */
  async function syncOnce(): Promise<void> {
    const owner = session.owner()
    let database: IDBDatabase | null
    try {
      database = await store.open()
    } catch (error) {
      log.dropped('sync: local database', error)
      return
    }
    if (!database || owner === null) return
    try {
      await store.setStatus('syncing')
      let refusal: string | undefined
      let conflicts = 0
      try {
        conflicts = (await push()).conflicts
      } catch (error) {
        refusal = refusalOf(error)
      }
      try {
        await pullChanges()
      } catch (error) {
        const pullRefusal = refusalOf(error)
        refusal ??= pullRefusal
      }
      if (session.owner() === owner) await store.setStatus(conflicts > 0 ? 'conflict' : 'idle', refusal)
    } catch (error) {
      // A turn of a session that has ended tells nothing about the next one's.
      if (session.owner() !== owner) return
      // The server could not be reached (or the turn failed here): the data is not in step with the
      // server, and showing "idle" would say it is. (A flagged operation still shows as conflict.)
      if (!(error instanceof ServerUnreachable)) log.dropped('sync: turn', error)
      try {
        await store.setStatus('offline')
      } catch (statusError) {
        log.dropped('sync: offline status', statusError)
      }
    }
  }

  /** One loop turn; answers when it is over (at once when another turn runs or nobody is signed in). */
  async function turn(): Promise<void> {
    const owner = session.owner()
    if (turnRunning || owner === null) return
    turnRunning = (async () => {
      await syncOnce()
      // what a gone session's turn brought is nothing the next session derives anything from
      if (session.owner() === owner) turnEnded.announce()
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
  async function freshTurn(): Promise<void> {
    // not a drop: the turn's own caller hears its failure
    while (turnRunning) await turnRunning.catch(() => {})
    await turn()
  }

  function onVisibilityChange(): void {
    if (document.visibilityState === 'visible') void turn()
  }

  function stop(): void {
    stopTimer?.()
    stopTimer = null
    if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onVisibilityChange)
  }

  return {
    push,
    flush,
    pull: pullChanges,
    download: downloadAll,
    turn,
    freshTurn,
    onTurnEnded: turnEnded.listen,
    /** Heard when a pull stored other devices' changes, with their entity types (all of them after a download again). */
    onPulledChanges: pulled.listen,

    /** A push nobody waits on for its answer; never rejects, and reports what it dropped at `where`. */
    async pushSoon(where: string): Promise<void> {
      try {
        await push()
      } catch (error) {
        if (!toldBySyncTurn(error)) log.dropped(where, error)
      }
    },

    async cursor(): Promise<number> {
      const database = await store.open()
      return database ? storedCursor(database) : 0
    },

    serverStatus(): Promise<ServerSyncStatus> {
      return wire.status()
    },

    /** The server's copy of the family, read after the sync work asked for before it. */
    serverCopy(): Promise<BootstrapSnapshot> {
      return queue.run(() => wire.bootstrap())
    },

    /**
     * Upload of all local data: every live row without a pending operation is queued as a create and
     * everything is flushed; the server is then told this device holds the master copy, unless the
     * server refused some row.
     */
    async uploadAll(onProgress?: (done: number, total: number) => void): Promise<PushCounts> {
      const database = await store.open()
      const owner = session.owner()
      // Signed out, nothing could be pushed, and queuing would only mark rows dirty for another account.
      if (!database || owner === null) return { ...NOTHING }
      await queueAllLocal(database, session, owner, onProgress)
      const total = await flush()
      if (total.conflicts === 0) {
        try {
          await wire.markCloudMaster()
        } catch (error) {
          if (!(error instanceof ServerUnreachable || (error instanceof ApiError && error.status === 401))) log.dropped('upload: cloud master mark', error)
        }
      }
      return total
    },

    /** The operations the server refused for good, in queue order, with the server's reasons. */
    async refused(): Promise<RefusedOperation[]> {
      const database = await store.open()
      if (!database) return []
      return (await readOutbox(database))
        .filter(({ op }) => op.status !== 'pending')
        .map(({ key, op }) => ({
          key,
          entity_type: op.entity_type,
          entity_id: op.entity_id,
          action: op.action,
          payload: op.payload,
          reason: reasonOf(op.error),
          client_ts: op.client_ts,
        }))
    },

    /**
     * Gives up a refused operation: the row goes back to the server's copy (a row the server never
     * had is removed), which the next pull brings, and the indicator stops showing the conflict.
     */
    async discard(key: number): Promise<void> {
      await queued(undefined, async (database, owner) => {
        const entries = await readOutbox(database)
        const entry = entries.find((candidate) => candidate.key === key)
        if (!entry || entry.op.status === 'pending') return
        const { entity_type: name, entity_id: id } = entry.op
        const others = entries.some(({ key: other, op }) => other !== key && op.entity_type === name && op.entity_id === id)
        await ownedWrite(
          database,
          [name, OUTBOX],
          session,
          owner,
          async (transaction) => {
            const outbox = transaction.objectStore(OUTBOX)
            deleteOpIn(outbox, entry)
            const rows = transaction.objectStore(name)
            const row = (await requestDone(rows.get(id))) as Row | undefined
            if (!row || others) return
            if (row.base_revision == null) {
              rows.delete(id)
              return
            }
            rows.put({ ...row, dirty: 0 })
            await lowerCursorIn(transaction, row.base_revision - 1)
          },
          resetOutboxIndex,
        )
      })
      await store.setStatus('idle')
      void turn()
    },

    isRunning(): boolean {
      return stopTimer !== null
    },

    start(): void {
      if (stopTimer !== null) return
      stopTimer = clock.every(SYNC_INTERVAL_MS, () => void turn())
      if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onVisibilityChange)
      // A turn of the session before (its answers are dropped) must not swallow this session's first one.
      void freshTurn()
    },

    stop,

    /** Stops the loop and waits for a turn under way, so nothing of the store's old state is pushed or pulled after. */
    async stopAndWait(): Promise<void> {
      stop()
      // not a drop: as above
      await turnRunning?.catch(() => {})
      await queue.idle()
    },

    /**
     * The session ended: the loop stops and the sync work it had asked for and not started is
     * dropped. What is under way stores nothing: its answers belong to a session that has gone.
     */
    end(): void {
      stop()
      waitingPush = null
      queue.dropWaiting(new SessionChanged())
    },
  }
}

export type SyncEngine = ReturnType<typeof createSyncEngine>
