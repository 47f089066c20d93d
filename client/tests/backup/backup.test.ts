// @vitest-environment jsdom
// The backup file over a real (fake-indexeddb) local database: what goes into the file, what comes
// back, and what a bad file leaves untouched.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

type Store = typeof import('@/core/data/store')
type Backup = typeof import('@/core/backup/backupFile')
let store: Store
let backup: Backup

// A small server: bootstrap answers its live rows, a push applies each operation as the last writer.
interface ServerState {
  rows: Map<string, { entity_type: string; entity_id: string; payload: Record<string, unknown>; seq: number; deleted: boolean }>
  seq: number
  pushed: { action: string; entity_type: string; entity_id: string }[]
  offline: Set<'bootstrap' | 'push'>
  /** The server's refusal of every push, when set. */
  refusePush?: { status: number; code: number; message: string }
}
let server: ServerState

function serverRow(entity_type: string, entity_id: string, payload: Record<string, unknown>) {
  server.seq++
  server.rows.set(`${entity_type}/${entity_id}`, { entity_type, entity_id, payload, seq: server.seq, deleted: false })
}

function answer(data: unknown) {
  return new Response(JSON.stringify({ code: 0, message: 'ok', data }), { status: 200, headers: { 'Content-Type': 'application/json' } })
}

function fakeServer(url: string, init?: RequestInit): Response {
  if (url.includes('/sync/bootstrap')) {
    if (server.offline.has('bootstrap')) throw new TypeError('Failed to fetch')
    const entities: Record<string, { items: unknown[] }> = {}
    for (const row of server.rows.values()) {
      if (row.deleted) continue
      ;(entities[row.entity_type] ??= { items: [] }).items.push({ entity_id: row.entity_id, revision: row.seq, server_seq: row.seq, payload: row.payload })
    }
    return answer({ entities, server_cursor: server.seq })
  }
  if (url.includes('/sync/push')) {
    if (server.offline.has('push')) throw new TypeError('Failed to fetch')
    if (server.refusePush) {
      const { status, code, message } = server.refusePush
      return new Response(JSON.stringify({ code, message, data: null }), { status, headers: { 'Content-Type': 'application/json' } })
    }
    const { operations } = JSON.parse(String(init?.body)) as {
      operations: { op_id: string; action: string; entity_type: string; entity_id: string; payload: Record<string, unknown> }[]
    }
    const results = operations.map((op) => {
      server.pushed.push({ action: op.action, entity_type: op.entity_type, entity_id: op.entity_id })
      serverRow(op.entity_type, op.entity_id, op.payload)
      if (op.action === 'delete') server.rows.get(`${op.entity_type}/${op.entity_id}`)!.deleted = true
      return { op_id: op.op_id, status: 'accepted', revision: server.seq, server_seq: server.seq }
    })
    return answer({ results })
  }
  return new Response(JSON.stringify({ code: 50300, message: '离线', data: null }), { status: 200, headers: { 'Content-Type': 'application/json' } })
}

function signIn(userId: string) {
  localStorage.setItem('tarnoveli_access_token', 'a1')
  localStorage.setItem('tarnoveli_user', JSON.stringify({ id: userId, username: userId }))
}

async function freshPage() {
  vi.resetModules()
  store = await import('@/core/data/store')
  backup = await import('@/core/backup/backupFile')
  await store.initDevice('device-1')
}

beforeEach(async () => {
  localStorage.clear()
  globalThis.indexedDB = new IDBFactory()
  signIn('u1')
  server = { rows: new Map(), seq: 0, pushed: [], offline: new Set() }
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => fakeServer(String(url), init)),
  )
  await freshPage()
})

afterEach(async () => {
  ;(await import('@/core/data/sync')).syncEngine.stop()
  vi.unstubAllGlobals()
})

async function seed() {
  const database = await store.requireLocalDb()
  await store.upsertLocal('child', { id: 'kid', name: '小米', status: 'active' }, { op: 'create' })
  await store.upsertLocal('course', { id: 'math', name: '数学', status: 'active' }, { op: 'create' })
  // a row the server already has: its removal leaves a tombstone and a delete operation
  const put = database.transaction('child', 'readwrite')
  put.objectStore('child').put({ id: 'gone', name: '旧', base_revision: 3, server_seq: 3, deleted_at: null, dirty: 0 })
  await store.transactionDone(put)
  await store.removeLocal('child', 'gone')
  await store.metaSet(database, 'cursor', 17)
}

async function state() {
  const database = await store.requireLocalDb()
  const stores: Record<string, unknown[]> = {}
  for (const name of store.entityStores) {
    const rows = await store.requestDone(database.transaction(name, 'readonly').objectStore(name).getAll())
    if (rows.length) stores[name] = rows
  }
  // the loop's push may be on its way as the state is read: its mark on the operations changes none of them
  const outbox = (await store.readOutbox(database)).map(({ op: { sending_until: _, ...op } }) => op)
  return { stores, outbox, cursor: await store.metaGet(database, 'cursor') }
}

// jsdom's Blob has no text()
const fileText = (blob: Blob) =>
  new Promise<string>((resolve) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.readAsText(blob)
  })

describe('a plain backup', () => {
  it('holds every row, tombstone and operation and restores them with the cursor', async () => {
    await seed()
    const before = await state()
    const file = await backup.exportBackup()
    expect(file.type).toBe('application/json')
    const text = await fileText(file)
    const document = JSON.parse(text)
    expect(Object.keys(document)).toEqual(['format', 'version', 'exported_at', 'device_id', 'user_id', 'cursor', 'stores', 'outbox'])
    expect(document).toMatchObject({ format: 'tarnoveli-backup', version: 1, device_id: 'device-1', user_id: 'u1', cursor: 17 })
    expect(Object.keys(document.stores)).toEqual([...store.entityStores])
    expect(text).toContain('\n  "version": 1,')
    expect(document.stores.child.find((r: { id: string }) => r.id === 'gone').deleted_at).not.toBeNull()

    // On a new device of the same family whose server lost the data, the rows come back and are pushed.
    localStorage.setItem('tarnoveli_device_id', 'device-1')
    globalThis.indexedDB = new IDBFactory()
    await freshPage()
    const database = await store.requireLocalDb()
    const mark = await store.metaGet(database, store.CHANGE_MARK)
    const result = await backup.importBackup(text)
    expect(result).toEqual({ rows: 3, ops: 2, skipped: 0, unsent: 0, uploadError: null })
    expect(await store.metaGet(database, store.CHANGE_MARK)).not.toBe(mark)
    const after = await state()
    expect(after.outbox).toEqual([])
    expect(after.stores.child).toEqual([expect.objectContaining({ id: 'kid', name: '小米', dirty: 0, base_revision: expect.any(Number) })])
    expect(after.stores.course).toEqual([expect.objectContaining({ id: 'math', name: '数学', dirty: 0 })])
    expect(server.pushed.map((op) => `${op.action} ${op.entity_id}`).sort()).toEqual(['create kid', 'create math'])
    expect(before.stores.child).toHaveLength(2) // the tombstone had no copy on the server to delete
  })

  it('leaves out what the app would never store and counts it', async () => {
    const op = (entity_type: string, payload: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({
      op_id: `op-${entity_type}-${String(payload.id)}`,
      entity_type,
      entity_id: String(payload.id),
      action: 'create',
      payload,
      base_revision: null,
      client_ts: '2025-03-05T00:00:00.000Z',
      status: 'pending',
      ...extra,
    })
    const document = {
      format: 'tarnoveli-backup',
      version: 1,
      user_id: 'u1',
      extra_field: 'ignored',
      stores: {
        // past a field's limit, which the server would refuse for good
        child: [{ id: 'kid', name: '小米' }, { name: '没有编号' }, 'not a row', { id: 'long', name: '豆'.repeat(31) }],
        lesson: [{ id: 'half', course_name: '数学', points: 2.5 }],
        course_link: [
          { id: 'good', url: 'https://learn.example' },
          { id: 'script', url: 'javascript:alert(1)' },
        ],
        secrets: [{ id: 'x' }],
      },
      outbox: [
        op('child', { id: 'kid', name: '小米' }),
        op('wallet', { id: 'w' }),
        op('course_link', { id: 'bad', url: 'data:text/html,x' }),
        op('lesson', { id: 'big', note: 'x'.repeat(70 * 1024) }),
        op('child', { id: 'kid2' }, { op_id: '' }),
      ],
    }
    const result = await backup.importBackup(JSON.stringify(document))
    expect(result).toMatchObject({ rows: 2, skipped: 6 })
    const after = await state()
    expect(after.stores).toEqual({
      child: [expect.objectContaining({ id: 'kid', name: '小米' })],
      course_link: [expect.objectContaining({ id: 'good', url: 'https://learn.example' })],
    })
    expect([...server.rows.keys()].sort()).toEqual(['child/kid', 'course_link/good'])
  })

  it('refuses another format or version and a text that is not JSON, changing nothing', async () => {
    await seed()
    const before = await state()
    for (const text of [
      JSON.stringify({ format: 'tarnoveli-backup', version: 3, stores: {} }),
      JSON.stringify({ format: 'other', version: 1, stores: {} }),
      JSON.stringify({ format: 'tarnoveli-backup', version: 2, salt: '', iv: '', data: '' }),
    ]) {
      await expect(backup.importBackup(text)).rejects.toThrow('备份文件格式不支持')
    }
    await expect(backup.importBackup('{"format": "tarnoveli-backup",')).rejects.toBeInstanceOf(SyntaxError)
    expect(await state()).toEqual(before)
  })
})

describe('an encrypted backup', () => {
  it('round-trips with the password, differs every time, and refuses a missing or wrong password or a changed byte', async () => {
    await seed()
    const before = await state()
    const first = JSON.parse(await fileText(await backup.exportBackup('four')))
    const second = JSON.parse(await fileText(await backup.exportBackup('four')))
    expect(Object.keys(first)).toEqual(['format', 'version', 'encrypted', 'salt', 'iv', 'data'])
    expect(first).toMatchObject({ format: 'tarnoveli-backup', version: 2, encrypted: true })
    for (const field of ['salt', 'iv', 'data']) expect(first[field]).not.toBe(second[field])
    expect(atob(first.salt)).toHaveLength(16)
    expect(atob(first.iv)).toHaveLength(12)

    const { base64Decode, base64Encode } = await import('@/core/backup/backupCrypto')
    const flipped = base64Decode(first.data)
    flipped[5] ^= 0x01
    const cases: [string | undefined, object, string][] = [
      [undefined, first, '该备份文件已加密，请输入备份密码'],
      ['five!', first, '备份密码不正确或备份文件已损坏'],
      ['four', { ...first, data: base64Encode(flipped) }, '备份密码不正确或备份文件已损坏'],
      ['four', { ...first, iv: '%%%' }, '备份密码不正确或备份文件已损坏'],
    ]
    for (const [password, file, message] of cases) {
      const refusal = await backup.importBackup(JSON.stringify(file), password).catch((e: unknown) => e)
      expect(refusal).toMatchObject({ code: 'BACKUP_PASSWORD', status: 400, message })
      expect(await state()).toEqual(before)
    }
    await backup.importBackup(JSON.stringify(second), 'four')
    const after = await state()
    expect(after.stores.child!.map((r) => (r as { id: string }).id)).toEqual(['kid'])
    expect(after.outbox).toEqual([])
  })
})

describe('restoring', () => {
  it('puts the file back over a newer server copy, here and on the server, keeps what came later and runs the loop again', async () => {
    serverRow('child', 'kid', { name: '改过的', status: 'active' })
    serverRow('course', 'math', { status: 'active', name: '数学' })
    serverRow('child', 'gone', { name: '又回来的' })
    serverRow('child', 'later', { name: '备份之后才有' })
    const sync = await import('@/core/data/sync')
    sync.syncEngine.start()
    const file = {
      format: 'tarnoveli-backup',
      version: 1,
      user_id: 'u1',
      cursor: 2,
      stores: {
        child: [
          { id: 'kid', name: '小米', status: 'active', base_revision: 1, server_seq: 1, deleted_at: null, dirty: 0 },
          { id: 'gone', name: '旧', base_revision: 3, server_seq: 3, deleted_at: '2025-03-05T00:00:00.000Z', dirty: 0 },
        ],
        course: [{ id: 'math', name: '数学', status: 'active', base_revision: 2, server_seq: 2, deleted_at: null, dirty: 0 }],
        user_pref: [{ id: 'u1', theme: 'forest', base_revision: 5, server_seq: 5, deleted_at: null, dirty: 0 }],
      },
      outbox: [],
    }
    const result = await backup.importBackup(JSON.stringify(file))
    expect(result).toEqual({ rows: 4, ops: 3, skipped: 0, unsent: 0, uploadError: null })
    // Only what differs goes to the server, as new writes over its copy.
    expect(server.pushed.map((op) => `${op.action} ${op.entity_type}/${op.entity_id}`).sort()).toEqual([
      'create user_pref/u1',
      'delete child/gone',
      'update child/kid',
    ])
    const live = [...server.rows.values()].filter((r) => !r.deleted).map((r) => `${r.entity_id} ${String(r.payload.name ?? r.payload.theme)}`)
    expect(live.sort()).toEqual(['kid 小米', 'later 备份之后才有', 'math 数学', 'u1 forest'])
    const after = await state()
    expect(after.outbox).toEqual([])
    expect(after.cursor).toBeGreaterThanOrEqual(4)
    expect((after.stores.child as { id: string; deleted_at: unknown }[]).filter((r) => r.deleted_at == null).map((r) => r.id)).toEqual(['kid', 'later'])
    expect(sync.syncEngine.isRunning()).toBe(true)
  })

  it.each<[string, string | undefined]>([
    ['another user', 'someone-else'],
    ['no user at all', undefined],
  ])('a file of %s puts its rows into the signed-in account, its preferences too', async (_, fileUser) => {
    serverRow('child', 'server-kid', { name: '云端' })
    const opened = await backup.openBackup(
      JSON.stringify({
        format: 'tarnoveli-backup',
        version: 1,
        user_id: fileUser,
        cursor: 500,
        stores: {
          child: [{ id: 'file-kid', name: '文件里的', base_revision: 7, server_seq: 7, deleted_at: null, dirty: 0 }],
          user_pref: [{ id: fileUser ?? 'local', theme: 'sea_salt', base_revision: 8, server_seq: 8, deleted_at: null, dirty: 0 }],
        },
        outbox: [],
      }),
    )
    expect(opened.foreign).toBe(true)
    const result = await backup.restoreBackup(opened)
    expect(result).toMatchObject({ ops: 2, unsent: 0, uploadError: null })
    expect([...server.rows.keys()].sort()).toEqual(['child/file-kid', 'child/server-kid', 'user_pref/u1'])
    const children = (await state()).stores.child as { id: string }[]
    expect(children.map((r) => r.id)).toEqual(['file-kid', 'server-kid'])
  })

  it('refuses and changes nothing when the server copy cannot be downloaded, and the loop runs again', async () => {
    await seed()
    server.offline.add('bootstrap')
    server.offline.add('push')
    const before = await state()
    const sync = await import('@/core/data/sync')
    sync.syncEngine.start()
    const file = { format: 'tarnoveli-backup', version: 1, user_id: 'someone-else', stores: { child: [{ id: 'other-family', name: '别家的' }] }, outbox: [] }
    await expect(backup.importBackup(JSON.stringify(file))).rejects.toMatchObject({ message: '无法连接服务器，备份没有导入，请联网后重试' })
    expect(await state()).toEqual(before)
    expect(sync.syncEngine.isRunning()).toBe(true)
  })

  describe('with changes of this device not on the server yet', () => {
    const file = { format: 'tarnoveli-backup', version: 1, user_id: 'u1', stores: { child: [{ id: 'kid', name: '小米' }] }, outbox: [] }
    const categories = async (count: number) => {
      server.offline.add('push')
      await store.applyLocalChanges(Array.from({ length: count }, (_, i) => ({ store: 'course_category' as const, row: { id: `c${i}`, name: `分类${i}` } })))
      server.offline.delete('push')
    }

    it('pushes every one of them first, more than one push holds', async () => {
      await categories(250)
      const result = await backup.importBackup(JSON.stringify(file))
      expect(result).toMatchObject({ unsent: 0, uploadError: null })
      const onServer = [...server.rows.values()].filter((r) => r.entity_type === 'course_category' && !r.deleted)
      expect(onServer).toHaveLength(250)
      expect(await store.listLocal('course_category')).toHaveLength(250)
    })

    it.each([
      { refusal: { status: 429, code: 42900, message: '操作过于频繁，请稍后再试' } },
      { refusal: { status: 413, code: 41301, message: '云端空间已满，请删除部分数据后再试' } },
      { refusal: { status: 503, code: 50300, message: '服务暂不可用' } },
    ])('refuses with the server words and changes nothing when the push is refused ($refusal.status)', async ({ refusal }) => {
      await categories(3)
      server.refusePush = refusal
      const before = await state()
      await expect(backup.importBackup(JSON.stringify(file))).rejects.toMatchObject({ message: `本机有 3 条更改未能上传，备份没有导入：${refusal.message}` })
      expect(await state()).toEqual(before)
      expect(server.rows.size).toBe(0)
    })
  })

  it('keeps the restored rows here and says so when their upload fails', async () => {
    const push = fakeServer
    vi.mocked(fetch).mockImplementation(async (url, init) => {
      if (String(url).includes('/sync/push')) throw new TypeError('Failed to fetch')
      return push(String(url), init)
    })
    const result = await backup.importBackup(
      JSON.stringify({ format: 'tarnoveli-backup', version: 1, user_id: 'u1', stores: { child: [{ id: 'kid', name: '小米' }] }, outbox: [] }),
    )
    expect(result).toEqual({ rows: 1, ops: 1, skipped: 0, unsent: 1, uploadError: '无法连接服务器' })
    const after = await state()
    expect(after.stores.child).toEqual([expect.objectContaining({ id: 'kid', dirty: 1 })])
    expect(after.outbox).toEqual([expect.objectContaining({ action: 'create', entity_id: 'kid', status: 'pending' })])
  })
})
