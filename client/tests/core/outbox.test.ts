import { beforeEach, describe, expect, it, vi } from 'vitest'
import { acceptRow, freshPage, type StoreModule } from './localDb'
import { expectDropped } from '../dropped'

let store: StoreModule

beforeEach(async () => {
  ;({ store } = await freshPage())
})

type Step = ['create' | 'update', Record<string, unknown>] | ['remove'] | ['accept', number]

const ID = 'c1'

async function run(steps: Step[]) {
  for (const step of steps) {
    if (step[0] === 'create') await store.upsertLocal('child', { id: ID, ...step[1] }, { op: 'create' })
    else if (step[0] === 'update') await store.upsertLocal('child', { id: ID, ...step[1] })
    else if (step[0] === 'remove') await store.removeLocal('child', ID)
    else if (step[0] === 'accept') await acceptRow(store, 'child', ID, step[1])
  }
}

describe('one pending operation per entity', () => {
  const cases: {
    name: string
    steps: Step[]
    ops: { action: string; base_revision: number | null; payload: Record<string, unknown> }[]
    row: Record<string, unknown> | null
  }[] = [
    {
      name: 'create and three edits: one create with the newest payload',
      steps: [
        ['create', { name: 'A' }],
        ['update', { name: 'B' }],
        ['update', { name: 'C' }],
        ['update', { grade: '3' }],
      ],
      ops: [{ action: 'create', base_revision: null, payload: { name: 'C', grade: '3' } }],
      row: { name: 'C', grade: '3', dirty: 1, base_revision: null, deleted_at: null },
    },
    {
      name: 'edits of an accepted row: one update on its revision',
      steps: [
        ['create', { name: 'A' }],
        ['accept', 7],
        ['update', { name: 'B' }],
        ['update', { name: 'C' }],
      ],
      ops: [{ action: 'update', base_revision: 7, payload: { name: 'C' } }],
      row: { name: 'C', dirty: 1, base_revision: 7 },
    },
    {
      name: 'option "create" on an accepted row queues a create without base',
      steps: [
        ['create', { name: 'A' }],
        ['accept', 7],
        ['create', { name: 'B' }],
      ],
      ops: [{ action: 'create', base_revision: null, payload: { name: 'B' } }],
      row: { name: 'B', base_revision: 7 },
    },
    {
      name: 'removing a row the server never saw leaves nothing',
      steps: [['create', { name: 'A' }], ['update', { name: 'B' }], ['remove']],
      ops: [],
      row: null,
    },
    {
      name: 'removing an accepted row with a pending update: a tombstone and one delete',
      steps: [['create', { name: 'A' }], ['accept', 4], ['update', { name: 'B' }], ['remove']],
      ops: [{ action: 'delete', base_revision: 4, payload: {} }],
      row: { name: 'B', dirty: 1, base_revision: 4 },
    },
    {
      name: 'writing over a pending delete revives the row as a create',
      steps: [['create', { name: 'A' }], ['accept', 4], ['remove'], ['update', { name: 'Z' }]],
      ops: [{ action: 'create', base_revision: null, payload: { name: 'Z' } }],
      row: { name: 'Z', dirty: 1, deleted_at: null, base_revision: 4 },
    },
  ]

  it.each(cases)('$name', async (c) => {
    await run(c.steps)
    const outbox = await store.readOutbox()
    expect(outbox.map(({ op }) => ({ action: op.action, base_revision: op.base_revision, payload: op.payload }))).toEqual(
      c.ops.map((op) => ({ ...op, payload: op.action === 'delete' ? {} : expect.objectContaining(op.payload) })),
    )
    for (const { op } of outbox) {
      expect(op.status).toBe('pending')
      expect(op.entity_type).toBe('child')
      expect(op.entity_id).toBe(ID)
      expect(Object.keys(op.payload)).not.toContain('dirty')
      expect(Object.keys(op.payload)).not.toContain('id')
    }
    const raw = await store.getRawRow('child', ID)
    if (c.row === null) expect(raw).toBeUndefined()
    else expect(raw).toMatchObject(c.row)
  })

  it('a rewritten operation keeps its key, op_id and client_ts; a rewritten delete keeps its place', async () => {
    await store.upsertLocal('child', { id: 'first', name: 'A' }, { op: 'create' })
    await store.upsertLocal('child', { id: ID, name: 'A' }, { op: 'create' })
    await acceptRow(store, 'child', ID, 3)
    await store.removeLocal('child', ID)
    await store.upsertLocal('child', { id: 'last', name: 'L' }, { op: 'create' })
    const before = await store.readOutbox()
    await new Promise((resolve) => setTimeout(resolve, 5))
    await store.upsertLocal('child', { id: ID, name: 'again' })
    await store.upsertLocal('child', { id: 'first', name: 'B' })
    const after = await store.readOutbox()
    expect(after.map((e) => [e.key, e.op.op_id, e.op.client_ts, e.op.entity_id])).toEqual(
      before.map((e) => [e.key, e.op.op_id, e.op.client_ts, e.op.entity_id]),
    )
    expect(after.map((e) => e.op.action)).toEqual(['create', 'create', 'create'])
  })

  it('bookkeeping comes from the stored row, never from the caller', async () => {
    await store.upsertLocal('child', { id: ID, name: 'A', base_revision: 99, server_seq: 99, dirty: 0, deleted_at: 'x' })
    expect(await store.getRawRow('child', ID)).toMatchObject({ base_revision: null, server_seq: null, dirty: 1, deleted_at: null })
    const [entry] = await store.readOutbox()
    expect(entry?.op.action).toBe('create')
  })

  it('writes of one entity started together still leave one pending operation', async () => {
    await store.upsertLocal('child', { id: ID, name: 'A' })
    await acceptRow(store, 'child', ID, 2)
    await Promise.all(['B', 'C', 'D', 'E'].map((name) => store.upsertLocal('child', { id: ID, name })))
    const outbox = await store.readOutbox()
    expect(outbox).toHaveLength(1)
    expect(outbox[0]?.op).toMatchObject({ action: 'update', base_revision: 2, payload: { name: 'E' } })
  })

  it('a failing change in a batch stores none of its rows or operations', async () => {
    await expect(
      store.applyLocalChanges([
        { store: 'child', row: { id: 'ok', name: 'kept?' }, op: 'create' },
        { store: 'lesson', row: { id: 'bad', when: () => 1 }, op: 'create' },
      ]),
    ).rejects.toThrow()
    expect(await store.getRawRow('child', 'ok')).toBeUndefined()
    expect(await store.readOutbox()).toEqual([])
    await store.upsertLocal('child', { id: 'ok', name: 'now' })
    expect((await store.readOutbox()).map((e) => e.op.entity_id)).toEqual(['ok'])
  })
})

describe('reading rows', () => {
  it('hides tombstones and compares object filters strictly', async () => {
    await store.upsertLocal('course_link', { id: 'l1', course_id: '5' })
    await store.upsertLocal('course_link', { id: 'l2', course_id: 5 })
    await store.upsertLocal('course_link', { id: 'l3', course_id: '5' })
    await acceptRow(store, 'course_link', 'l3', 1)
    await store.removeLocal('course_link', 'l3')
    expect((await store.listLocal('course_link', { course_id: '5' })).map((r) => r.id)).toEqual(['l1'])
    expect((await store.listLocal('course_link', (r) => r.course_id == 5)).map((r) => r.id)).toEqual(['l1', 'l2'])
    expect(await store.getLocal('course_link', 'l3')).toBeUndefined()
    expect(await store.getRawRow('course_link', 'l3')).toMatchObject({ deleted_at: expect.any(String), dirty: 1 })
  })

  it('gives a row without id a new UUID and turns ids into text', async () => {
    await store.upsertLocal('child', { name: 'no id' })
    await store.upsertLocal('child', { id: 42, name: 'number' })
    const ids = (await store.listLocal('child')).map((row) => row.id)
    expect(ids).toContain('42')
    expect(ids.find((id) => id !== '42')).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  })
})

describe('binding the store to a user', () => {
  it.each([
    { name: 'first user on the device', first: null, second: 'u1', wiped: false, rowsLeft: 1 },
    { name: 'same user again', first: 'u1', second: 'u1', wiped: false, rowsLeft: 1 },
    { name: 'another user', first: 'u1', second: 'u2', wiped: true, rowsLeft: 0 },
  ])('$name', async (c) => {
    await store.initDevice('device-1')
    if (c.first) await store.bindUser(c.first)
    await store.upsertLocal('child', { id: ID, name: 'A' })
    const database = (await store.ensureLocalDb())!
    await store.metaSet(database, 'cursor', 12)
    const statuses: unknown[] = []
    store.subscribeSyncStatus((status) => statuses.push(status))
    expect(await store.bindUser(c.second)).toBe(c.wiped)
    expect(await store.listLocal('child')).toHaveLength(c.rowsLeft)
    expect(await store.readOutbox()).toHaveLength(c.rowsLeft)
    expect(await store.metaGet(database, 'device_id')).toBe('device-1')
    expect(await store.metaGet(database, 'bound_user_id')).toBe(c.second)
    expect(await store.metaGet(database, 'cursor')).toBe(c.wiped ? undefined : 12)
    if (c.wiped) expect(statuses.at(-1)).toEqual({ state: 'idle', pending: 0 })
    // the map of pending operations was emptied with the outbox
    await store.upsertLocal('child', { id: ID, name: 'B' })
    expect(await store.readOutbox()).toHaveLength(1)
  })
})

describe('sync status', () => {
  it('is published at once, counts pending only, and shows a flagged operation as conflict', async () => {
    expectDropped('sync status: listener')
    const seen: unknown[] = []
    const stop = store.subscribeSyncStatus((status) => seen.push(status))
    expect(seen).toEqual([{ state: 'idle', pending: 0 }])
    store.subscribeSyncStatus(() => {
      throw new Error('broken listener')
    })
    await store.upsertLocal('child', { id: 'a', name: 'A' })
    await store.upsertLocal('child', { id: 'b', name: 'B' })
    const database = (await store.ensureLocalDb())!
    const [first] = await store.readOutbox()
    const transaction = database.transaction('outbox', 'readwrite')
    transaction.objectStore('outbox').put({ ...first!.op, status: 'conflict' }, first!.key)
    await store.transactionDone(transaction)
    for (const state of ['idle', 'offline', 'syncing', 'conflict'] as const) await store.setSyncStatus(state)
    expect(seen.slice(1)).toEqual([
      { state: 'conflict', pending: 1 },
      { state: 'conflict', pending: 1 },
      { state: 'syncing', pending: 1 },
      { state: 'conflict', pending: 1 },
    ])
    stop()
    await store.setSyncStatus('idle')
    expect(seen).toHaveLength(5)
  })
})

describe('without a database', () => {
  it('reads answer empty and writes refuse instead of pretending to store', async () => {
    vi.resetModules()
    ;(globalThis as { indexedDB?: unknown }).indexedDB = undefined
    const bare = await import('@/core/data/store')
    expect(await bare.listLocal('child')).toEqual([])
    expect(await bare.getLocal('child', 'x')).toBeUndefined()
    expect(await bare.bindUser('u1')).toBe(false)
    await expect(bare.upsertLocal('child', { id: 'x' })).rejects.toMatchObject({ name: 'ApiError', code: 'LOCAL_STORE_UNAVAILABLE' })
    await expect(bare.removeLocal('child', 'x')).rejects.toMatchObject({ code: 'LOCAL_STORE_UNAVAILABLE' })
  })
})

describe('opening the database', () => {
  it('adds the missing stores and read indexes to an older version and keeps what was stored', async () => {
    vi.resetModules()
    const { IDBFactory } = await import('fake-indexeddb')
    globalThis.indexedDB = new IDBFactory()
    const old = await new Promise<IDBDatabase>((resolve) => {
      const request = indexedDB.open('tarnoveli-local-v1', 2)
      request.onupgradeneeded = () => {
        request.result.createObjectStore('child', { keyPath: 'id' }).put({ id: 'kept', name: 'from v2', deleted_at: null })
        request.result.createObjectStore('outbox', { autoIncrement: true })
        request.result.createObjectStore('lesson', { keyPath: 'id' }).put({ id: 'l1', week_plan_id: 'p1', child_id: 'kept', deleted_at: null })
      }
      request.onsuccess = () => resolve(request.result)
    })
    old.close()
    const upgraded = await import('@/core/data/store')
    const database = (await upgraded.openLocalDb())!
    expect(database.version).toBe(4)
    expect([...database.objectStoreNames].sort()).toEqual([...upgraded.allStores].sort())
    expect(await upgraded.getLocal('child', 'kept')).toMatchObject({ name: 'from v2' })
    const reading = database.transaction([...upgraded.entityStores], 'readonly')
    for (const name of upgraded.entityStores) {
      expect([...reading.objectStore(name).indexNames].sort(), name).toEqual((upgraded.readIndexes[name] ?? []).map(upgraded.indexName).sort())
    }
    const byChild = await upgraded.requestDone(reading.objectStore('lesson').index('child_id').getAll('kept'))
    expect(byChild.map((row) => row.id)).toEqual(['l1'])
    expect(await upgraded.openLocalDb()).toBe(database)
  })
})
