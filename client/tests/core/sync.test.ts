// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { REQUEST_STALL_MS } from '@/core/data/deadline'
import { json, recordRequest, toResponse, type Answer, type SeenRequest } from './fakeHttp'
import { acceptRow, freshPage, putRaw } from './localDb'
import { waitFor } from '../waitFor'
import { expectDropped } from '../dropped'

let page: Awaited<ReturnType<typeof freshPage>>
let seen: SeenRequest[]
const ok = (data: unknown) => json(200, { code: 0, message: 'ok', data })

/** Routes every request to the handler; the handler may be async to hold an answer back. */
function serve(handler: (request: SeenRequest) => Answer | Promise<Answer>) {
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const request = recordRequest(input, init)
    seen.push(request)
    return toResponse(await handler(request))
  })
}

const pushes = () => seen.filter((r) => r.url.endsWith('/sync/push'))
type PushBody = {
  device_id: string
  operations: { op_id: string; entity_id: string; action: string; payload: Record<string, unknown>; base_revision: number | null }[]
}

beforeEach(async () => {
  seen = []
  localStorage.clear()
  page = await freshPage()
  page.session.save('access', 'refresh', { id: 'u1' })
  await page.store.initDevice('device-1')
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('merging a feed change', () => {
  const clean = { id: 'r', name: 'old', extra: 1, base_revision: 5, server_seq: 5, deleted_at: null, dirty: 0 }
  const dirty = { ...clean, name: 'mine', dirty: 1 }
  const cleanTomb = { ...clean, deleted_at: '2025-01-01T00:00:00.000Z' }
  const dirtyTomb = { ...cleanTomb, dirty: 1 }
  const update = (revision: number) => ({ entity_type: 'child', entity_id: 'r', action: 'update', payload: { name: 'theirs' }, revision, server_seq: 40 })
  const remove = { entity_type: 'child', entity_id: 'r', action: 'delete', payload: {}, revision: 9, server_seq: 41 }
  const replaced = { id: 'r', name: 'theirs', base_revision: 8, server_seq: 40, deleted_at: null, dirty: 0 }
  const cases = [
    { name: 'delete on a clean row', stored: clean, change: remove, row: { ...clean, deleted_at: expect.any(String), base_revision: 9, server_seq: 41 } },
    { name: 'delete on a dirty row', stored: dirty, change: remove, row: dirty },
    { name: 'delete on no row', stored: null, change: remove, row: { id: 'r', base_revision: 9, server_seq: 41, deleted_at: expect.any(String), dirty: 0 } },
    { name: 'update on a dirty row', stored: dirty, change: update(8), row: { ...dirty, server_seq: 40 } },
    { name: 'update on a dirty tombstone', stored: dirtyTomb, change: update(8), row: { ...dirtyTomb, server_seq: 40 } },
    { name: 'newer update on a clean tombstone revives', stored: cleanTomb, change: update(8), row: replaced },
    { name: 'older update on a clean tombstone', stored: cleanTomb, change: update(5), row: { ...cleanTomb, server_seq: 40 } },
    { name: 'update on no row', stored: null, change: update(8), row: replaced },
    { name: 'update on a clean row replaces it whole', stored: clean, change: update(8), row: replaced },
  ]
  it.each(cases)('$name', async (c) => {
    if (c.stored) await putRaw(page.store, 'child', c.stored)
    await page.sync.applyChange((await page.store.ensureLocalDb())!, c.change as never)
    expect(await page.store.getRawRow('child', 'r')).toEqual(c.row)
  })

  it('skips an unknown entity type', async () => {
    await page.sync.applyChange((await page.store.ensureLocalDb())!, { ...update(8), entity_type: 'users' } as never)
    expect(await page.store.getRawRow('child', 'r')).toBeUndefined()
  })
})

describe('push results', () => {
  it('stores each kind of answer', async () => {
    for (const id of ['accepted', 'conflict', 'rejected', 'missing', 'local']) {
      await page.store.upsertLocal(id === 'local' ? 'user_pref' : 'child', { id, name: id })
    }
    serve((request) => {
      const ops = (request.body as PushBody).operations
      const opId = (id: string) => ops.find((op) => op.entity_id === id)!.op_id
      return ok({
        results: [
          { op_id: 'not-in-this-batch', status: 'accepted', revision: 1 },
          { op_id: opId('accepted'), status: 'accepted', revision: 11, server_seq: 21 },
          { op_id: opId('conflict'), status: 'conflict', error: 'stale', conflict_type: 'revision' },
          { op_id: opId('rejected'), status: 'rejected', error: 'too big' },
          { op_id: opId('local'), status: 'accepted', revision: 12, server_seq: 22, entity_id: 'u1' },
        ],
      })
    })
    expect(await page.sync.syncEngine.push()).toEqual({ pushed: 2, conflicts: 2 })
    expect((pushes()[0]!.body as PushBody).device_id).toBe('device-1')
    expect(await page.store.getRawRow('child', 'accepted')).toMatchObject({ base_revision: 11, server_seq: 21, dirty: 0 })
    expect(await page.store.getRawRow('user_pref', 'local')).toBeUndefined()
    expect(await page.store.getRawRow('user_pref', 'u1')).toMatchObject({ id: 'u1', name: 'local', base_revision: 12, dirty: 0 })
    const outbox = await page.store.readOutbox()
    expect(outbox.map(({ op }) => [op.entity_id, op.status, op.error, op.conflict_type])).toEqual([
      ['conflict', 'conflict', 'stale', 'revision'],
      ['rejected', 'error', 'too big', undefined],
      ['missing', 'pending', undefined, undefined],
    ])
    expect(await page.store.getRawRow('child', 'conflict')).toMatchObject({ dirty: 1 })

    // only the unanswered operation goes out again; flagged ones never do
    serve(() => ok({ results: [] }))
    await page.sync.syncEngine.push()
    expect((pushes()[1]!.body as PushBody).operations.map((op) => op.entity_id)).toEqual(['missing'])
  })

  it('sends nothing without pending operations, and the first 200 of 450 in queue order', async () => {
    serve(() => ok({ results: [] }))
    expect(await page.sync.syncEngine.push()).toEqual({ pushed: 0, conflicts: 0 })
    expect(seen).toHaveLength(0)
    await page.store.applyLocalChanges(Array.from({ length: 450 }, (_, i) => ({ store: 'lesson' as const, row: { id: `l${String(i).padStart(3, '0')}` } })))
    await page.sync.syncEngine.push()
    const sent = (pushes()[0]!.body as PushBody).operations.map((op) => op.entity_id)
    expect(sent).toHaveLength(200)
    expect(sent).toEqual(Array.from({ length: 200 }, (_, i) => `l${String(i).padStart(3, '0')}`))
  })

  it('a change written while its push is in flight still reaches the server', async () => {
    await page.store.upsertLocal('child', { id: 'a', name: 'first' }, { op: 'create' })
    await page.store.upsertLocal('child', { id: 'b', name: 'to delete' }, { op: 'create' })
    let firstPush = true
    serve(async (request) => {
      const ops = (request.body as PushBody).operations
      if (firstPush) {
        firstPush = false
        // the user edits one row and deletes the other while the answer is on its way
        await page.store.upsertLocal('child', { id: 'a', name: 'second' })
        await page.store.removeLocal('child', 'b')
      }
      return ok({ results: ops.map((op, i) => ({ op_id: op.op_id, status: 'accepted', revision: 100 + i, server_seq: 100 + i })) })
    })
    await page.sync.syncEngine.push()
    expect(await page.store.getRawRow('child', 'a')).toMatchObject({ name: 'second', base_revision: 100, dirty: 1 })
    expect(await page.store.getRawRow('child', 'b')).toMatchObject({ deleted_at: expect.any(String), base_revision: 101, dirty: 1 })
    const [firstSent] = pushes().map((r) => (r.body as PushBody).operations)
    await page.sync.syncEngine.push()
    const second = (pushes()[1]!.body as PushBody).operations
    expect(second.map((op) => [op.entity_id, op.action, op.base_revision, op.payload.name])).toEqual([
      ['a', 'update', 100, 'second'],
      ['b', 'delete', 101, undefined],
    ])
    expect(second[0]!.op_id).not.toBe(firstSent![0]!.op_id)
    expect(await page.store.readOutbox()).toEqual([])
    expect(await page.store.getRawRow('child', 'a')).toMatchObject({ name: 'second', dirty: 0, base_revision: 100 })
  })

  it('pushes one at a time: pushes asked for meanwhile join one follow-up push', async () => {
    await page.store.upsertLocal('child', { id: 'a', name: 'A' })
    let inFlight = 0
    let most = 0
    serve(async (request) => {
      inFlight++
      most = Math.max(most, inFlight)
      await new Promise((resolve) => setTimeout(resolve, 10))
      inFlight--
      const ops = (request.body as PushBody).operations
      return ok({ results: ops.map((op) => ({ op_id: op.op_id, status: 'accepted', revision: 1, server_seq: 1 })) })
    })
    const first = page.sync.syncEngine.push()
    await new Promise((resolve) => setTimeout(resolve, 1))
    await page.store.upsertLocal('child', { id: 'b', name: 'B' })
    const joined = [page.sync.syncEngine.push(), page.sync.syncEngine.push(), page.sync.syncEngine.push()]
    await Promise.all([first, ...joined])
    expect(most).toBe(1)
    expect(pushes().map((r) => (r.body as PushBody).operations.map((op) => op.entity_id))).toEqual([['a'], ['b']])
    expect(await page.store.readOutbox()).toEqual([])
  })
})

describe('pulling the feed', () => {
  const item = (seq: number, type = 'child') => ({
    entity_type: type,
    entity_id: `r${seq}`,
    action: 'create',
    payload: { name: `n${seq}` },
    revision: seq,
    server_seq: seq,
  })

  it('stores the cursor after every page, so a failure keeps the pages already pulled', async () => {
    serve((request) => {
      const cursor = Number(new URL(request.url, 'http://x').searchParams.get('cursor'))
      expect(new URL(request.url, 'http://x').searchParams.get('limit')).toBe('500')
      if (cursor === 0) return ok({ items: [item(1), item(2, 'not_a_store')], next_cursor: 2, has_more: true })
      if (cursor === 2) return ok({ items: [item(3)], next_cursor: 3, has_more: true })
      return json(503, { code: 50300, message: 'busy' })
    })
    await expect(page.sync.syncEngine.pull()).rejects.toMatchObject({ code: 50300 })
    expect(await page.sync.syncEngine.cursor()).toBe(3)
    expect((await page.store.listLocal('child')).map((r) => r.id)).toEqual(['r1', 'r3'])

    seen = []
    serve((request) =>
      request.url.endsWith('/sync/status')
        ? ok({ healthy: true, server_cursor: 3, server_time: '', tables: {} })
        : ok({ items: [], next_cursor: 3, has_more: false }),
    )
    expect(await page.sync.syncEngine.pull()).toEqual({ applied: 0, cursor: 3 })
    // an empty page is told apart from a cursor past the server's head by the head
    expect(seen.map((r) => r.url)).toEqual(['/api/v1/sync/changes?cursor=3&limit=500', '/api/v1/sync/status'])
  })

  it("downloads the family's data again when the cursor is past the server's head", async () => {
    await putRaw(page.store, 'child', { id: 'kept', name: 'old', base_revision: 40, server_seq: 40, deleted_at: null, dirty: 0 })
    await page.store.metaSet((await page.store.ensureLocalDb())!, 'cursor', 40)
    const snapshot = {
      entities: { child: { items: [{ entity_id: 'new', revision: 12, server_seq: 12, payload: { name: 'after the restore' } }] } },
      server_cursor: 12,
    }
    serve((request) => {
      if (request.url.endsWith('/sync/status')) return ok({ healthy: true, server_cursor: 12, server_time: '', tables: {} })
      if (request.url.endsWith('/sync/bootstrap')) return ok(snapshot)
      return ok({ items: [], next_cursor: 40, has_more: false })
    })
    const heard: string[][] = []
    page.sync.syncEngine.onPulledChanges((types) => void heard.push([...types]))
    await page.sync.syncEngine.pull()
    expect((await page.store.listLocal('child')).map((r) => [r.id, r.name])).toEqual([['new', 'after the restore']])
    expect(await page.sync.syncEngine.cursor()).toBe(12)
    expect(heard).toEqual([[...page.store.entityStores]])
  })

  it('merges a row changed twice in one page from its first change', async () => {
    serve(() =>
      ok({
        items: [
          item(1),
          { ...item(2), entity_id: 'r1', action: 'update', payload: { name: 'second' } },
          { ...item(3), entity_id: 'r1', action: 'update', payload: { name: 'stale' }, revision: 1 },
        ],
        next_cursor: 3,
        has_more: false,
      }),
    )
    await page.sync.syncEngine.pull()
    expect(await page.store.getRawRow('child', 'r1')).toEqual({ id: 'r1', name: 'stale', base_revision: 1, server_seq: 3, deleted_at: null, dirty: 0 })
    serve(() =>
      ok({
        items: [
          { ...item(4), entity_id: 'r1', action: 'delete', payload: {} },
          { ...item(5), entity_id: 'r1', action: 'update' },
        ],
        next_cursor: 5,
        has_more: false,
      }),
    )
    await page.sync.syncEngine.pull()
    expect(await page.store.getRawRow('child', 'r1')).toEqual({ id: 'r1', name: 'n5', base_revision: 5, server_seq: 5, deleted_at: null, dirty: 0 })
  })

  it('reads at most 50 pages in one pull and counts skipped changes', async () => {
    serve((request) => {
      const cursor = Number(new URL(request.url, 'http://x').searchParams.get('cursor'))
      return ok({ items: [item(cursor + 1, cursor % 2 ? 'nope' : 'lesson')], next_cursor: cursor + 1, has_more: true })
    })
    expect(await page.sync.syncEngine.pull()).toEqual({ applied: 50, cursor: 50 })
    expect(seen).toHaveLength(50)
    expect(await page.store.listLocal('lesson')).toHaveLength(25)
  })
})

describe('first download and upload of all local data', () => {
  it('replaces the entity stores with the snapshot and keeps the outbox', async () => {
    await page.store.upsertLocal('child', { id: 'mine', name: 'pending' })
    await putRaw(page.store, 'course', { id: 'old', name: 'gone', dirty: 0 })
    serve(() =>
      ok({
        entities: {
          child: { items: [{ entity_id: 's1', revision: 3, server_seq: 7, payload: { name: 'server' } }] },
          lesson: { items: [{ entity_id: 'l1', revision: 2, server_seq: 8, payload: { child_id: 's1', lesson_date: '2025-03-03' } }] },
          secrets: { items: [{ entity_id: 'x', revision: 1, server_seq: 1, payload: {} }] },
        },
        server_cursor: 9,
      }),
    )
    await page.sync.syncEngine.download()
    expect(await page.store.listLocal('child')).toEqual([{ id: 's1', name: 'server', base_revision: 3, server_seq: 7, deleted_at: null, dirty: 0 }])
    expect(await page.store.listLocal('course')).toEqual([])
    expect(await page.sync.syncEngine.cursor()).toBe(9)
    expect((await page.store.readOutbox()).map((e) => e.op.entity_id)).toEqual(['mine'])
    // The rewritten stores keep their read indexes: the report finds the downloaded lesson by its date.
    const byDate = (await page.store.ensureLocalDb())!
      .transaction('lesson', 'readonly')
      .objectStore('lesson')
      .index(page.store.indexName(page.store.LESSONS_BY_DATE))
    expect(await page.store.requestDone(byDate.getAllKeys(['s1', '2025-03-03']))).toEqual(['l1'])
  })

  it.each([
    { name: 'clean run ends with the master copy', refuse: false, cloudMaster: 1, pushes: 2 },
    // a row the server refuses holds back none of the rows behind it
    { name: 'a conflict sends the rest but no master copy', refuse: true, cloudMaster: 0, pushes: 2 },
  ])('$name', async (c) => {
    for (let i = 0; i < 250; i++) await putRaw(page.store, 'lesson', { id: `l${String(i).padStart(3, '0')}`, base_revision: 1, dirty: 0 })
    await putRaw(page.store, 'child', { id: 'gone', deleted_at: '2025-01-01T00:00:00.000Z', dirty: 0 })
    await page.store.upsertLocal('lesson', { id: 'l000', note: 'edited' })
    serve((request) => {
      if (request.url.endsWith('/users/me/cloud-master')) return ok(null)
      const ops = (request.body as PushBody).operations
      return ok({
        results: ops.map((op, i) => ({ op_id: op.op_id, status: c.refuse && i === 5 ? 'conflict' : 'accepted', revision: 2, server_seq: 2 })),
      })
    })
    const progress: [number, number][] = []
    const counts = await page.sync.syncEngine.uploadAll((done, total) => progress.push([done, total]))
    expect(progress).toHaveLength(250)
    expect(progress.at(-1)).toEqual([250, 250])
    expect(pushes()).toHaveLength(c.pushes)
    const first = (pushes()[0]!.body as PushBody).operations
    expect(first[0]).toMatchObject({ entity_id: 'l000', action: 'update', payload: { note: 'edited' } })
    expect(first.filter((op) => op.entity_id === 'l000')).toHaveLength(1)
    expect(first[1]).toMatchObject({ entity_id: 'l001', action: 'create', base_revision: null })
    expect(counts).toEqual(c.refuse ? { pushed: 248, conflicts: 2 } : { pushed: 250, conflicts: 0 })
    expect(seen.filter((r) => r.url.endsWith('/users/me/cloud-master'))).toHaveLength(c.cloudMaster)
  })
})

describe('the upload of all local data and changes that land meanwhile', () => {
  it('queues each row as it stands when it is queued, not as it was first listed', async () => {
    await putRaw(page.store, 'lesson', { id: 'l1', note: 'old', base_revision: 1, server_seq: 1, deleted_at: null, dirty: 0 })
    await putRaw(page.store, 'lesson', { id: 'l2', note: 'old', base_revision: 1, server_seq: 1, deleted_at: null, dirty: 0 })
    const database = (await page.store.ensureLocalDb())!
    const realGetAll = IDBObjectStore.prototype.getAll
    let pulled = false
    // a pull page lands right after the upload listed the lessons
    vi.spyOn(IDBObjectStore.prototype, 'getAll').mockImplementation(function (this: IDBObjectStore, ...args: Parameters<IDBObjectStore['getAll']>) {
      const request = realGetAll.apply(this, args)
      if (this.name === 'lesson' && this.transaction.mode === 'readonly' && !pulled) {
        pulled = true
        void page.sync.applyChange(database, {
          entity_type: 'lesson',
          entity_id: 'l1',
          action: 'update',
          payload: { note: 'pulled' },
          revision: 5,
          server_seq: 5,
        })
        void page.sync.applyChange(database, { entity_type: 'lesson', entity_id: 'l2', action: 'delete', payload: {}, revision: 6, server_seq: 6 })
      }
      return request
    })
    serve((request) =>
      ok({ results: (request.body as PushBody).operations.map((op) => ({ op_id: op.op_id, status: 'accepted', revision: 7, server_seq: 7 })) }),
    )
    await page.sync.syncEngine.uploadAll()
    expect(pulled).toBe(true)
    const sent = pushes().flatMap((r) => (r.body as PushBody).operations)
    expect(sent.map((op) => [op.entity_id, op.payload.note])).toEqual([['l1', 'pulled']])
    expect(await page.store.getRawRow('lesson', 'l2')).toMatchObject({ deleted_at: expect.any(String) })
  })
})

describe('switching user while a request runs', () => {
  const theirChild = { entity_type: 'child', entity_id: 'a-kid', action: 'create', payload: { name: 'A 的孩子' }, revision: 1, server_seq: 1 }
  it.each<[string, (sync: typeof page.sync) => Promise<unknown>, string, Answer]>([
    ['a pull', (sync) => sync.syncEngine.pull(), '/sync/changes', ok({ items: [theirChild], next_cursor: 1, has_more: false })],
    [
      'a first download',
      (sync) => sync.syncEngine.download(),
      '/sync/bootstrap',
      ok({ entities: { child: { items: [{ ...theirChild, payload: theirChild.payload }] } }, server_cursor: 1 }),
    ],
    ['a push', (sync) => sync.syncEngine.push(), '/sync/push', ok({ results: [] })],
  ])('%s of the first user stores nothing in the second user’s store', async (_, movement, path, answer) => {
    await page.store.bindUser('u1')
    await page.store.upsertLocal('child', { id: 'mine', name: 'A 的' })
    let release: () => void = () => {}
    serve(async (request) => {
      if (!request.url.includes(path)) return ok({ items: [], next_cursor: 0, has_more: false, results: [] })
      await new Promise<void>((resolve) => (release = resolve))
      if (path !== '/sync/push') return answer
      return ok({ results: (request.body as PushBody).operations.map((op) => ({ op_id: op.op_id, status: 'accepted', revision: 9, server_seq: 9 })) })
    })
    const running = movement(page.sync)
    await waitFor(() => expect(seen.some((r) => r.url.includes(path))).toBe(true))
    page.session.save('access-b', 'refresh-b', { id: 'u2' })
    await page.store.bindUser('u2')
    await page.store.upsertLocal('child', { id: 'mine', name: 'B 的' })
    release()
    await expect(running).rejects.toBeInstanceOf(page.sync.SessionChanged)
    expect(await page.store.listLocal('child')).toEqual([expect.objectContaining({ id: 'mine', name: 'B 的', dirty: 1 })])
    expect(await page.sync.syncEngine.cursor()).toBe(0)
    expect((await page.store.readOutbox()).map((entry) => entry.op.payload)).toEqual([expect.objectContaining({ name: 'B 的' })])
  })
})

describe('a sync turn and the loop', () => {
  const full = '云端存储空间已满（上限 100 MB），请清理后再试'
  it.each<{ name: string; push: Answer | 'unreachable' | null; flagged?: boolean; state: string; message?: string; pulled: boolean }>([
    { name: 'success', push: ok({ results: [] }), state: 'idle', pulled: true },
    { name: 'the server cannot be reached', push: 'unreachable', state: 'offline', pulled: false },
    {
      name: 'the server refuses the whole push (a full cloud account)',
      push: json(413, { code: 41301, message: full }),
      state: 'idle',
      message: full,
      pulled: true,
    },
    {
      name: 'a fault of the server in the push',
      push: json(503, { code: 50300, message: '服务暂时不可用' }),
      state: 'idle',
      message: '服务暂时不可用',
      pulled: true,
    },
    {
      name: 'a proxy answering without the envelope',
      push: json(502, { code: 50200, message: 'bad gateway' }),
      state: 'idle',
      message: 'bad gateway',
      pulled: true,
    },
    { name: 'unreachable with a flagged operation', push: 'unreachable', flagged: true, state: 'conflict', pulled: false },
    { name: 'a refusal of one operation in the push', push: null, state: 'conflict', pulled: true },
  ])('$name shows $state', async (c) => {
    await page.store.upsertLocal('child', { id: 'a', name: 'A' })
    if (c.flagged) {
      await page.store.upsertLocal('child', { id: 'z', name: 'Z' })
      serve((request) =>
        ok({ results: (request.body as PushBody).operations.filter((op) => op.entity_id === 'z').map((op) => ({ op_id: op.op_id, status: 'conflict' })) }),
      )
      await page.sync.syncEngine.push()
    }
    const statuses: { state: string; message?: string }[] = []
    page.store.subscribeSyncStatus((status) => statuses.push(status))
    serve((request) => {
      if (request.url.includes('/sync/changes')) return ok({ items: [], next_cursor: 7, has_more: false })
      if (c.push === 'unreachable') throw new TypeError('Failed to fetch')
      if (c.push) return c.push
      return ok({ results: (request.body as PushBody).operations.map((op) => ({ op_id: op.op_id, status: 'conflict' })) })
    })
    await expect(page.sync.syncEngine.turn()).resolves.toBeUndefined()
    expect(statuses.slice(1).map((s) => s.state)).toEqual(['syncing', c.state])
    expect(statuses.at(-1)!.message).toBe(c.message)
    expect(await page.sync.syncEngine.cursor()).toBe(c.pulled ? 7 : 0)
  })

  it('gives up on a request that stops answering: the turn ends offline and the next turn retries', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await page.store.upsertLocal('child', { id: 'a', name: 'A' })
    let hang = true
    vi.stubGlobal('fetch', (input: RequestInfo | URL, init?: RequestInit) => {
      const request = recordRequest(input, init)
      seen.push(request)
      if (hang) return new Promise((_, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))
      const answer = request.url.includes('/sync/changes')
        ? ok({ items: [], next_cursor: 3, has_more: false })
        : ok({ results: (request.body as PushBody).operations.map((op) => ({ op_id: op.op_id, status: 'accepted', revision: 1, server_seq: 1 })) })
      return Promise.resolve(toResponse(answer))
    })
    const turn = page.sync.syncEngine.turn()
    await waitFor(() => expect(pushes()).toHaveLength(1))
    expect(page.store.getSyncStatus().state).toBe('syncing')
    await vi.advanceTimersByTimeAsync(REQUEST_STALL_MS)
    await turn
    expect(page.store.getSyncStatus()).toEqual({ state: 'offline', pending: 1 })

    hang = false
    await page.sync.syncEngine.turn()
    expect(pushes()).toHaveLength(2)
    expect(page.store.getSyncStatus()).toEqual({ state: 'idle', pending: 0 })
    expect(await page.sync.syncEngine.cursor()).toBe(3)
  })

  it('keeps one timer and one visibility listener, drops turns asked for while one runs, and stops', async () => {
    // only the loop's interval is faked: the database needs the real timers
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    let release: () => void = () => {}
    serve((request) => {
      if (request.url.includes('/sync/changes'))
        return new Promise<Answer>((resolve) => (release = () => resolve(ok({ items: [], next_cursor: 0, has_more: false }))))
      return ok({ results: [] })
    })
    // a turn's last step, so the count tells how many turns have ended
    let turns = 0
    page.sync.syncEngine.onTurnEnded(async () => void turns++)
    const addListener = vi.spyOn(document, 'addEventListener')
    const removeListener = vi.spyOn(document, 'removeEventListener')
    page.sync.syncEngine.start()
    page.sync.syncEngine.start()
    expect(addListener.mock.calls.filter(([type]) => type === 'visibilitychange')).toHaveLength(1)
    expect(vi.getTimerCount()).toBe(1)
    await waitFor(() => expect(seen).toHaveLength(1))
    vi.advanceTimersByTime(30_000)
    document.dispatchEvent(new Event('visibilitychange'))
    // asked while the first turn waits for its pull, a turn answers at once and sends nothing
    await page.sync.syncEngine.turn()
    expect(seen).toHaveLength(1)
    release()
    await waitFor(() => expect(turns).toBe(1))
    vi.advanceTimersByTime(30_000)
    await waitFor(() => expect(seen).toHaveLength(2))
    release()
    await waitFor(() => expect(turns).toBe(2))
    document.dispatchEvent(new Event('visibilitychange'))
    await waitFor(() => expect(seen).toHaveLength(3))
    release()
    await waitFor(() => expect(turns).toBe(3))
    expect(seen).toHaveLength(3)
    page.sync.syncEngine.stop()
    expect(vi.getTimerCount()).toBe(0)
    expect(removeListener.mock.calls.filter(([type]) => type === 'visibilitychange')).toHaveLength(1)
    expect(page.sync.syncEngine.isRunning()).toBe(false)
  })

  it('runs a fresh turn only after the turn under way, so its pull comes after a write on the server', async () => {
    const releases: (() => void)[] = []
    serve((request) => {
      if (request.url.includes('/sync/changes'))
        return new Promise<Answer>((resolve) => releases.push(() => resolve(ok({ items: [], next_cursor: 0, has_more: false }))))
      return ok({ results: [] })
    })
    const pulls = () => seen.filter((r) => r.url.includes('/sync/changes')).length
    const running = page.sync.syncEngine.turn()
    await waitFor(() => expect(pulls()).toBe(1))
    let fresh = false
    const turn = page.sync.syncEngine.freshTurn().then(() => (fresh = true))
    await new Promise((r) => setTimeout(r, 0))
    expect(pulls()).toBe(1) // waits: the running turn may have pulled before the write
    releases.shift()!()
    await running
    await waitFor(() => expect(pulls()).toBe(2))
    expect(fresh).toBe(false)
    releases.shift()!()
    await turn
    expect(fresh).toBe(true)
  })

  it('stops when the session ends, whatever the reason', async () => {
    serve((request) => (request.url.includes('/sync/changes') ? ok({ items: [], next_cursor: 0, has_more: false }) : ok({ results: [] })))
    page.sync.syncEngine.start()
    expect(page.sync.syncEngine.isRunning()).toBe(true)
    page.session.end('disabled')
    expect(page.sync.syncEngine.isRunning()).toBe(false)
    expect(page.session.isLoggedIn).toBe(false)
  })

  it('announces the end of every turn, ignoring a listener failure', async () => {
    expectDropped('sync turn ended: listener')
    serve((request) => (request.url.includes('/sync/changes') ? ok({ items: [], next_cursor: 0, has_more: false }) : ok({ results: [] })))
    const rebuild = vi.fn(async () => {
      throw new Error('no notifications here')
    })
    page.sync.syncEngine.onTurnEnded(rebuild)
    await page.sync.syncEngine.turn()
    await page.sync.syncEngine.turn()
    expect(rebuild).toHaveBeenCalledTimes(2)
  })

  it('does nothing when nobody is signed in', async () => {
    page.session.clear()
    serve(() => ok({}))
    await page.store.upsertLocal('child', { id: 'a', name: 'A' })
    await page.sync.syncEngine.turn()
    expect(await page.sync.syncEngine.pull()).toEqual({ applied: 0, cursor: 0 })
    expect(await page.sync.syncEngine.uploadAll()).toEqual({ pushed: 0, conflicts: 0 })
    await page.sync.syncEngine.download()
    expect(seen).toHaveLength(0)
  })
})

it('acceptRow helper marks a row clean', async () => {
  await page.store.upsertLocal('child', { id: 'a' })
  await acceptRow(page.store, 'child', 'a', 3)
  expect(await page.store.readOutbox()).toEqual([])
})
