// The web UI's field limits are the server's: both read fixtures/field-limits.json, so a value a form
// or a file lets through is never refused by the server's push (where it would stay stuck in this
// device's outbox). The server's own test (server/tests/field_limits_test.cpp) takes the same edges.
import 'fake-indexeddb/auto'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it, vi } from 'vitest'
import { rowRefusal, TEXT_LIMITS, textLength, tooLong } from '@/core/formLimits'

type Limit = { label: string; text?: number; whole?: [number, number]; clock?: true; count?: number }
type Groups = Record<string, Record<string, Limit>>
const table = JSON.parse(readFileSync(path.resolve(__dirname, '../../../fixtures/field-limits.json'), 'utf8')) as { rows: Groups; requests: Groups }

const entries = (groups: Groups) =>
  Object.entries(groups).flatMap(([group, fields]) => Object.entries(fields).map(([field, limit]) => ({ group, field, limit })))

/** Values at a limit and just past it, as the server's test takes them. */
function edges(limit: Limit): { fitting: unknown[]; past: unknown[] } {
  if (limit.text != null) return { fitting: ['学'.repeat(limit.text), `  ${'🐯'.repeat(limit.text)}  `], past: ['学'.repeat(limit.text + 1)] }
  if (limit.whole) {
    const [least, most] = limit.whole
    return { fitting: [least, most], past: [least - 1, most + 1, least + 0.5] }
  }
  if (limit.clock) return { fitting: ['00:00', '09:05', '24:00'], past: ['24:01', '9:00', '12:60', 'ab:cd'] }
  return { fitting: [[]], past: [Array.from({ length: limit.count! + 1 }, () => 0)] }
}

describe('field limits', () => {
  it('are the shared table’s, field by field', () => {
    const texts = [...entries(table.rows), ...entries(table.requests)].filter((e) => e.limit.text != null)
    expect(TEXT_LIMITS).toEqual(Object.fromEntries(texts.map((e) => [`${e.group}.${e.field}`, e.limit.text])))
  })

  it.each(entries(table.rows).map((e) => [`${e.group}.${e.field}`, e] as const))(
    '%s: a row is refused past the limit, as the server refuses it',
    (_, { group, field, limit }) => {
      const { fitting, past } = edges(limit)
      for (const value of fitting) expect(rowRefusal(group, { [field]: value }), String(value)).toBeNull()
      for (const value of past) expect(rowRefusal(group, { [field]: value }), String(value)).toContain(limit.label)
      expect(rowRefusal(group, { [field]: null })).toBeNull()
    },
  )

  it.each<[string, string, string | null]>([
    ['a name at the limit after trimming', `  ${'豆'.repeat(30)}  `, null],
    ['one character over', '豆'.repeat(31), '名字最多 30 个字'],
    ['emoji count as one character each', '🐯'.repeat(30), null],
  ])('%s', (_, text, refusal) => {
    expect(tooLong(text, 'child.name', '名字')).toBe(refusal)
  })

  it('counts code points, as the server does', () => {
    expect(textLength('小🐯a')).toBe(3)
  })
})

describe('every local write', () => {
  it.each<[string, 'child' | 'lesson' | 'course', Record<string, unknown>]>([
    ['a name one character too long', 'child', { name: '豆'.repeat(31) }],
    ['points that are not whole', 'lesson', { course_name: '数学', points: 2.5 }],
    ['an 18-hour lesson', 'lesson', { course_name: '数学', duration_minutes: 1080 }],
    ['a time past midnight', 'lesson', { course_name: '数学', end_time: '24:15' }],
    ['a stored name past the limit under a changed field', 'course', { default_points: 5 }],
  ])('stores nothing and queues nothing for %s', async (_, store, fields) => {
    vi.resetModules()
    const { IDBFactory } = await import('fake-indexeddb')
    globalThis.indexedDB = new IDBFactory()
    const local = await import('@/core/data/store')
    const { ApiError } = await import('@/core/apiError')
    // a course as the AI of an older server wrote it, with a name no form takes
    await local.initDevice()
    const database = (await local.ensureLocalDb())!
    const transaction = database.transaction('course', 'readwrite')
    transaction.objectStore('course').put({ id: 'row', name: '课'.repeat(45), base_revision: 3, server_seq: 3, deleted_at: null, dirty: 0 })
    await local.transactionDone(transaction)
    const before = await local.listLocal(store)

    const written = local.applyLocalChanges([
      { store: 'child', row: { id: 'fine', name: '小米' }, op: 'create' },
      { store, row: { id: 'row', ...fields }, op: 'update' },
    ])
    await expect(written).rejects.toBeInstanceOf(ApiError)
    await expect(written).rejects.toMatchObject({ code: 42200, status: 422 })
    expect(await local.listLocal(store)).toEqual(before)
    expect(await local.listLocal('child')).toEqual(store === 'child' ? before : [])
    expect(await local.readOutbox()).toEqual([])
  })
})

// A box bound by a number written in the template keeps a second copy of a limit; every bound of a
// family field reads the table. The rest are no field's limit: PIN digits, a share code, amounts above 0.
const NOT_FIELD_LIMITS = [
  'components/ParentPinModal.vue maxlength="4"',
  'pages/auth/LoginPage.vue maxlength="4"',
  'pages/settings/SettingsProtectionCard.vue maxlength="4"',
  'pages/market/MarketPage.vue maxlength="16"',
  'pages/points/PointsPage.vue min="1"',
  'pages/promises/PromisesPage.vue min="1"',
]

function vueFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const file = path.join(folder, name)
    return statSync(file).isDirectory() ? vueFiles(file) : name.endsWith('.vue') ? [file] : []
  })
}

describe('the forms', () => {
  it('take their bounds from the table', () => {
    const src = path.resolve(__dirname, '../../src')
    const literal = vueFiles(src).flatMap((file) =>
      [...readFileSync(file, 'utf8').matchAll(/\s((?:maxlength|max|min)="[\d.]+")/g)].map((m) => `${path.relative(src, file)} ${m[1]}`),
    )
    expect([...new Set(literal)].filter((bound) => !NOT_FIELD_LIMITS.includes(bound))).toEqual([])
  })
})
