// @vitest-environment jsdom
// The backup file over a real (fake-indexeddb) local database: what goes into the file, what comes
// back, and what a bad file leaves untouched.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

type Store = typeof import('@/core/store')
type Backup = typeof import('@/core/backup/backupFile')
let store: Store
let backup: Backup
let bootstrapAnswer: unknown

function signIn(userId: string) {
  localStorage.setItem('tarnoveli_access_token', 'a1')
  localStorage.setItem('tarnoveli_user', JSON.stringify({ id: userId, username: userId }))
}

async function freshPage() {
  vi.resetModules()
  store = await import('@/core/store')
  backup = await import('@/core/backup/backupFile')
  await store.initDevice('device-1')
}

beforeEach(async () => {
  localStorage.clear()
  globalThis.indexedDB = new IDBFactory()
  signIn('u1')
  bootstrapAnswer = { server_cursor: 40, entities: {} }
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      const body = String(url).includes('/sync/bootstrap') ? { code: 0, message: 'ok', data: bootstrapAnswer } : { code: 50300, message: '离线', data: null }
      return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } })
    }),
  )
  await freshPage()
})

afterEach(() => vi.unstubAllGlobals())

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
  const outbox = (await store.readOutbox(database)).map((entry) => entry.op)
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

    localStorage.setItem('tarnoveli_device_id', 'device-1')
    globalThis.indexedDB = new IDBFactory()
    await freshPage()
    const database = await store.requireLocalDb()
    const mark = await store.metaGet(database, store.CHANGE_MARK)
    const result = await backup.importBackup(text)
    expect(result).toEqual({ rows: 3, ops: before.outbox.length, skipped: 0 })
    expect(await store.metaGet(database, store.CHANGE_MARK)).not.toBe(mark)
    expect(await state()).toEqual(before)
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
        child: [{ id: 'kid', name: '小米' }, { name: '没有编号' }, 'not a row'],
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
    expect(result).toEqual({ rows: 2, ops: 1, skipped: 8 })
    const after = await state()
    expect(after.stores).toEqual({ child: [{ id: 'kid', name: '小米' }], course_link: [{ id: 'good', url: 'https://learn.example' }] })
    expect(after.outbox.map((o) => o.op_id)).toEqual(['op-child-kid'])
    expect(after.cursor).toBe(0)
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
    await store.upsertLocal('child', { id: 'later', name: '后来' }, { op: 'create' })
    await backup.importBackup(JSON.stringify(second), 'four')
    expect(await state()).toEqual(before)
  })
})

describe('restoring', () => {
  it('stops the sync loop so the restored outbox waits for the reload', async () => {
    const sync = await import('@/core/sync')
    sync.startSyncLoop()
    expect(sync.isSyncLoopRunning()).toBe(true)
    await backup.importBackup(JSON.stringify({ format: 'tarnoveli-backup', version: 1, user_id: 'u1', cursor: 3, stores: {}, outbox: [] }))
    expect(sync.isSyncLoopRunning()).toBe(false)
  })

  it.each<[string, string | undefined]>([
    ['another user', 'someone-else'],
    ['no user at all', undefined],
  ])('a file of %s restarts the feed at 0 and takes the server copy, keeping its operations', async (_, fileUser) => {
    bootstrapAnswer = {
      server_cursor: 40,
      entities: { child: { items: [{ entity_id: 'server-kid', revision: 9, server_seq: 9, payload: { name: '云端' } }] } },
    }
    const opened = await backup.openBackup(
      JSON.stringify({
        format: 'tarnoveli-backup',
        version: 1,
        user_id: fileUser,
        cursor: 500,
        stores: { child: [{ id: 'file-kid', name: '文件里的', dirty: 1 }] },
        outbox: [{ op_id: 'o1', entity_type: 'child', entity_id: 'file-kid', action: 'create', payload: { name: '文件里的' }, status: 'pending' }],
      }),
    )
    expect(opened.foreign).toBe(true)
    await backup.restoreBackup(opened)
    const after = await state()
    expect(after.stores.child).toEqual([expect.objectContaining({ id: 'server-kid', name: '云端' })])
    expect(after.outbox.map((o) => o.op_id)).toEqual(['o1'])
    expect(after.cursor).toBe(40)
  })
})
