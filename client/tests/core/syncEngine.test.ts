// @vitest-environment jsdom
// The sync engine with its wire, session and clock in the test's hands, over a real (fake-indexeddb)
// local store: the order of pushes and pulls, the one flush, a hung server, the end of a session,
// and the operations the server refuses for good.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SENDING_LEASE_MS } from '@/core/data/store/outbox'
import type { ChangeItem, ChangesPage, PushedOperation, PushResult, SyncWire } from '@/core/data/sync/wire'
import { anotherTab, freshPage } from './localDb'
import { waitFor } from '../waitFor'
import { writeAsAnOlderVersion } from '../olderVersion'

let page: Awaited<ReturnType<typeof freshPage>>
let owner: string | null
// the page's own error classes: the engine's modules are loaded afresh for every test
let ApiError: typeof import('@/core/apiError').ApiError
let ServerUnreachable: typeof import('@/core/data/deadline').ServerUnreachable

/** A promise and its settling, for answers the test holds back. */
function held<T>() {
  let settle!: { resolve: (value: T) => void; reject: (error: unknown) => void }
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }))
  return { promise, ...settle }
}

/** A wire that logs every request; each endpoint answers what the test sets. */
interface FakeWire extends SyncWire {
  log: string[]
  pushed: PushedOperation[][]
  onPush(ops: PushedOperation[]): Promise<{ results?: PushResult[] }>
  feed: ChangeItem[]
  head: number
}

function fakeWire(): FakeWire {
  const log: string[] = []
  const wire: FakeWire = {
    log,
    pushed: [],
    onPush: async (ops) => ({ results: ops.map((op) => accepted(op, 1)) }),
    feed: [],
    head: 0,
    changes: async (cursor: number): Promise<ChangesPage> => {
      log.push(`changes ${cursor}`)
      const items = wire.feed.filter((item) => item.server_seq > cursor)
      return { items, next_cursor: items.at(-1)?.server_seq ?? cursor, has_more: false }
    },
    push: async (_device: string | null, ops: PushedOperation[]) => {
      log.push(`push ${ops.map((op) => op.entity_id).join(',')}`)
      wire.pushed.push(ops)
      return wire.onPush(ops)
    },
    bootstrap: async () => ({ entities: {}, server_cursor: wire.head }),
    status: async () => ({ healthy: true, server_cursor: wire.head, server_time: '', tables: {} }),
    markCloudMaster: async () => null,
  }
  return wire
}

const accepted = (op: PushedOperation, seq: number): PushResult => ({ op_id: op.op_id, status: 'accepted', revision: seq, server_seq: seq })

function engineOver(wire: SyncWire, sync = page.sync) {
  const ticks: (() => void)[] = []
  const engine = sync.createSyncEngine({
    wire,
    store: { open: page.store.ensureLocalDb, deviceId: page.store.currentDeviceId, setStatus: page.store.setSyncStatus },
    session: { owner: () => owner },
    clock: {
      every(_, tick) {
        ticks.push(tick)
        return () => ticks.splice(ticks.indexOf(tick), 1)
      },
    },
    log: { dropped: (where, error) => void console.error(where, error) },
  })
  return { engine, ticks }
}

const child = (id: string, name: string, seq: number): ChangeItem => ({
  entity_type: 'child',
  entity_id: id,
  action: 'update',
  payload: { name },
  revision: seq,
  server_seq: seq,
})
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
/** Until the held push has reached the wire: it reads the local store first, which takes more than one tick. */
const pushInFlight = (wire: FakeWire) => waitFor(() => expect(wire.pushed).toHaveLength(1))

beforeEach(async () => {
  localStorage.clear()
  page = await freshPage()
  ;({ ApiError } = await import('@/core/apiError'))
  ;({ ServerUnreachable } = await import('@/core/data/deadline'))
  owner = 'u1'
  await page.store.initDevice('device-1')
  await page.store.bindUser('u1')
})

describe('one queue for the pushes and pulls of a page', () => {
  it('pulls only after the answer of a push in flight is stored, so a newer change of another device wins', async () => {
    const wire = fakeWire()
    const { engine } = engineOver(wire)
    await page.store.upsertLocal('child', { id: 'r', name: 'A 改的名' })
    const answer = held<{ results: PushResult[] }>()
    wire.onPush = () => answer.promise
    const pushing = engine.push()
    await pushInFlight(wire)
    // the server applied A's push at 5, then B's change at 6; A's answer is still on its way
    wire.feed = [child('r', 'A 改的名', 5), child('r', 'B 改的名', 6)]
    const pulling = engine.pull()
    await settle()
    expect(wire.log).toEqual(['push r'])
    answer.resolve({ results: [accepted(wire.pushed[0]![0]!, 5)] })
    await pushing
    await pulling
    expect(wire.log).toEqual(['push r', 'changes 0'])
    expect(await page.store.getRawRow('child', 'r')).toMatchObject({ name: 'B 改的名', base_revision: 6, dirty: 0 })
  })

  it('takes back a change another page of the database pulled past while the answer was on its way', async () => {
    const wire = fakeWire()
    const first = engineOver(wire).engine
    const second = engineOver(wire).engine
    await page.store.upsertLocal('child', { id: 'r', name: 'A 改的名' })
    const answer = held<{ results: PushResult[] }>()
    wire.onPush = () => answer.promise
    const pushing = first.push()
    await pushInFlight(wire)
    wire.feed = [child('r', 'A 改的名', 5), child('r', 'B 改的名', 6), child('other', '别的', 7)]
    await second.pull()
    answer.resolve({ results: [accepted(wire.pushed[0]![0]!, 5)] })
    await pushing
    await first.pull()
    expect(await page.store.getRawRow('child', 'r')).toMatchObject({ name: 'B 改的名', base_revision: 6, dirty: 0 })
    expect(await first.cursor()).toBe(7)
  })

  it('ends a turn within one deadline when the server hangs: work waiting behind the hung push fails with it', async () => {
    const wire = fakeWire()
    const { engine } = engineOver(wire)
    await page.store.upsertLocal('child', { id: 'r', name: '离线写的' })
    const hung = held<{ results: PushResult[] }>()
    wire.onPush = () => hung.promise
    const background = engine.pushSoon('test: background push')
    await pushInFlight(wire)
    const turn = engine.turn()
    // the turn's own push waits behind the hung one
    await waitFor(() => expect(page.store.getSyncStatus().state).toBe('syncing'))
    await settle()
    await page.store.upsertLocal('child', { id: 's', name: '又写了一条' })
    // the first request's deadline passes
    hung.reject(new ServerUnreachable())
    await background
    await turn
    expect(wire.log).toEqual(['push r'])
    expect(page.store.getSyncStatus().state).toBe('offline')
    // the next turn tries again
    wire.onPush = async (ops) => ({ results: ops.map((op) => accepted(op, 2)) })
    await engine.turn()
    expect(wire.log.slice(1)).toEqual(['push r,s', 'changes 0'])
  })
})

describe('flush', () => {
  it('pushes batch after batch until nothing is pending; a refused operation holds back none behind it', async () => {
    const wire = fakeWire()
    const { engine } = engineOver(wire)
    await page.store.applyLocalChanges(Array.from({ length: 450 }, (_, i) => ({ store: 'lesson' as const, row: { id: `l${String(i).padStart(3, '0')}` } })))
    let seq = 0
    wire.onPush = async (ops) => ({
      results: ops.map((op) => (op.entity_id === 'l001' ? { op_id: op.op_id, status: 'rejected', error: 'name 最多 30 个字' } : accepted(op, ++seq))),
    })
    expect(await engine.flush()).toEqual({ pushed: 449, conflicts: 1 })
    expect(wire.pushed.map((batch) => batch.length)).toEqual([200, 200, 50])
    expect((await page.store.readOutbox()).map(({ op }) => [op.entity_id, op.status])).toEqual([['l001', 'error']])
  })

  it.each([
    {
      name: 'a refusal of the server',
      answer: () => Promise.reject(new ApiError(42900, '操作过于频繁，请稍后再试', 429)),
      message: '操作过于频繁，请稍后再试',
    },
    { name: 'an answer that takes nothing', answer: async () => ({ results: [] }), message: '还有 201 条更改没有上传' },
  ])('fails with what stayed unsent on $name', async ({ answer, message }) => {
    const wire = fakeWire()
    const { engine } = engineOver(wire)
    await page.store.applyLocalChanges(Array.from({ length: 201 }, (_, i) => ({ store: 'lesson' as const, row: { id: `l${i}` } })))
    wire.onPush = answer
    await expect(engine.flush()).rejects.toMatchObject({ name: 'FlushIncomplete', unsent: 201, message })
  })

  it('sends the deletes alone when a full account refuses a batch that would grow it', async () => {
    const wire = fakeWire()
    const { engine } = engineOver(wire)
    const database = (await page.store.ensureLocalDb())!
    await page.store.applyLocalChanges(Array.from({ length: 3 }, (_, i) => ({ store: 'lesson' as const, row: { id: `grow${i}` } })))
    const put = database.transaction('lesson', 'readwrite')
    put.objectStore('lesson').put({ id: 'old', base_revision: 1, server_seq: 1, deleted_at: null, dirty: 0 })
    await page.store.transactionDone(put)
    await page.store.removeLocal('lesson', 'old')
    const full = new ApiError(41301, '云端存储空间已满', 413)
    wire.onPush = async (ops) => {
      if (ops.some((op) => op.action !== 'delete')) throw full
      return { results: ops.map((op) => accepted(op, 9)) }
    }
    await expect(engine.flush()).rejects.toMatchObject({ name: 'FlushIncomplete', unsent: 3, message: '云端存储空间已满' })
    expect(wire.log).toEqual(['push grow0,grow1,grow2,old', 'push old'])
    expect((await page.store.readOutbox()).map(({ op }) => op.entity_id)).toEqual(['grow0', 'grow1', 'grow2'])
  })
})

describe('two tabs of one user over one database', () => {
  afterEach(() => void vi.useRealTimers())

  it.each([
    { when: 'while the first tab pushes its create', later: 0, queued: [['r', 'delete']] },
    { when: 'once the mark of a tab that ended mid-push has run out', later: SENDING_LEASE_MS + 1, queued: [] },
  ])('a row removed in the other tab $when', async ({ later, queued }) => {
    const wire = fakeWire()
    const { engine } = engineOver(wire)
    await page.store.upsertLocal('child', { id: 'r', name: '小米' })
    const answer = held<{ results: PushResult[] }>()
    wire.onPush = () => answer.promise
    const pushing = engine.push()
    await pushInFlight(wire)
    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + later })
    const other = await anotherTab()
    await other.store.removeLocal('child', 'r')
    expect((await other.store.readOutbox()).map(({ op }) => [op.entity_id, op.action])).toEqual(queued)
    if (queued.length === 0) {
      // the first tab has ended: its answer never comes
      answer.reject(new ServerUnreachable())
      await expect(pushing).rejects.toBeInstanceOf(ServerUnreachable)
      return
    }
    // the server stored the create: the delete follows it, and the row goes on every device
    answer.resolve({ results: [accepted(wire.pushed[0]![0]!, 5)] })
    await pushing
    await engine.push()
    expect(wire.pushed.map((ops) => ops.map((op) => [op.entity_id, op.action, op.base_revision]))).toEqual([[['r', 'create', null]], [['r', 'delete', 5]]])
  })
})

describe('the end of a session', () => {
  it('drops the sync work it asked for, stores no answer of it and announces no turn of it', async () => {
    const wire = fakeWire()
    const { engine, ticks } = engineOver(wire)
    await page.store.upsertLocal('child', { id: 'r', name: 'A 家的' })
    const answer = held<{ results: PushResult[] }>()
    wire.onPush = () => answer.promise
    const turns: string[] = []
    engine.onTurnEnded(() => void turns.push('ended'))
    engine.start()
    await waitFor(() => expect(wire.log).toEqual(['push r']))
    const waiting = engine.push()
    owner = null
    engine.end()
    await expect(waiting).rejects.toBeInstanceOf(page.sync.SessionChanged)
    answer.resolve({ results: [accepted(wire.pushed[0]![0]!, 3)] })
    await engine.stopAndWait()
    expect(wire.log).toEqual(['push r'])
    expect(ticks).toEqual([])
    expect(turns).toEqual([])
    expect((await page.store.readOutbox()).map(({ op }) => op.status)).toEqual(['pending'])
  })
})

describe('operations the server refuses for good', () => {
  it('lists them with the server words, and a discarded one gives its row back to the server copy', async () => {
    const wire = fakeWire()
    const { engine } = engineOver(wire)
    const database = (await page.store.ensureLocalDb())!
    const put = database.transaction('child', 'readwrite')
    put.objectStore('child').put({ id: 'known', name: '小米', base_revision: 4, server_seq: 4, deleted_at: null, dirty: 0 })
    await page.store.transactionDone(put)
    await page.store.metaSet(database, 'cursor', 9)
    await writeAsAnOlderVersion(page.store, 'child', { id: 'known', name: '一个超过三十个字的名字'.repeat(4) })
    await writeAsAnOlderVersion(page.store, 'child', { id: 'new', name: '新来的'.repeat(12) })
    wire.onPush = async (ops) => ({ results: ops.map((op) => ({ op_id: op.op_id, status: 'rejected', error: 'name 最多 30 个字' })) })
    await engine.push()
    const refused = await engine.refused()
    expect(refused.map((op) => [op.entity_id, op.action, op.reason])).toEqual([
      ['known', 'update', 'name 最多 30 个字'],
      ['new', 'create', 'name 最多 30 个字'],
    ])
    wire.feed = [child('known', '小米', 4)]
    for (const op of refused) await engine.discard(op.key)
    await engine.stopAndWait()
    expect(await engine.refused()).toEqual([])
    expect(await page.store.getRawRow('child', 'new')).toBeUndefined()
    expect(await page.store.getRawRow('child', 'known')).toMatchObject({ name: '小米', dirty: 0 })
    expect(page.store.getSyncStatus().state).not.toBe('conflict')
  })
})
