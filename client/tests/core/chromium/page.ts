// Runs the store, the sync engine and the repository on Chromium's own IndexedDB, whose transactions
// commit as soon as nothing is pending, against a small contract-following server faked in the page.
import { deleteChild, listChildren, putPrefs } from '@/core/data/repo'
import { session } from '@/core/data/session'
import { applyLocalChanges, getRawRow, readOutbox, removeLocal, upsertLocal } from '@/core/data/store'
import { syncEngine } from '@/core/data/sync'

interface ServerRow {
  entity_type: string
  entity_id: string
  action: string
  payload: unknown
  revision: number
  server_seq: number
}

const feed: ServerRow[] = []
let seq = 0
let beforeAnswer: (() => Promise<void>) | null = null

window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = new URL(String(input), location.href)
  let data: unknown = null
  if (url.pathname.endsWith('/sync/push')) {
    const { operations } = JSON.parse(String(init?.body)) as {
      operations: { op_id: string; entity_type: string; entity_id: string; action: string; payload: unknown }[]
    }
    const hook = beforeAnswer
    beforeAnswer = null
    if (hook) await hook()
    data = {
      results: operations.map((op) => {
        seq++
        const id = op.entity_type === 'user_pref' && op.entity_id === 'local' ? 'u1' : op.entity_id
        feed.push({ entity_type: op.entity_type, entity_id: id, action: op.action, payload: op.payload, revision: seq, server_seq: seq })
        return { op_id: op.op_id, status: 'accepted', revision: seq, server_seq: seq, ...(id !== op.entity_id ? { entity_id: id } : {}) }
      }),
    }
  } else if (url.pathname.endsWith('/sync/changes')) {
    const cursor = Number(url.searchParams.get('cursor'))
    const items = feed.filter((row) => row.server_seq > cursor)
    data = { items, next_cursor: items.at(-1)?.server_seq ?? cursor, has_more: false }
  }
  return new Response(JSON.stringify({ code: 0, message: 'ok', data }), { headers: { 'Content-Type': 'application/json' } })
}

async function scenario() {
  session.save('access', 'refresh', { id: 'u1' })
  const seen: Record<string, unknown> = {}

  // store-level writes start no background push, so the test decides when pushes happen
  const child = { id: 'child-1' }
  await upsertLocal('child', { ...child, name: 'A' }, { op: 'create' })
  await upsertLocal('child', { ...child, name: 'B' })
  await upsertLocal('child', { ...child, name: 'C' })
  seen.coalesced = (await readOutbox()).map(({ op }) => [op.action, (op.payload as { name: string }).name])
  await syncEngine.push()
  seen.acceptedRow = await getRawRow('child', child.id)

  await upsertLocal('course', { id: 'temp', name: 'temp' }, { op: 'create' })
  await removeLocal('course', 'temp')
  seen.neverAcceptedRemoved = [(await getRawRow('course', 'temp')) ?? null, (await readOutbox()).length]

  await applyLocalChanges([
    { store: 'week_plan', row: { id: 'p1', child_id: child.id } },
    { store: 'lesson', row: { id: 'l1', week_plan_id: 'p1' } },
  ]).catch(() => {})
  const failed = await applyLocalChanges([
    { store: 'week_plan', row: { id: 'p2' } },
    { store: 'lesson', row: { id: 'bad', when: () => 0 } },
  ]).then(
    () => 'stored',
    (error: Error) => error.name,
  )
  seen.batch = [failed, (await getRawRow('week_plan', 'p2')) ?? null, (await readOutbox()).map(({ op }) => op.entity_id)]

  beforeAnswer = async () => {
    await upsertLocal('lesson', { id: 'l1', note: 'edited in flight' })
    await removeLocal('week_plan', 'p1')
  }
  await syncEngine.push()
  seen.afterInFlight = (await readOutbox()).map(({ op }) => [op.entity_id, op.action, op.base_revision])
  await syncEngine.push()
  seen.drained = (await readOutbox()).length

  await deleteChild(child.id)
  await syncEngine.push()
  seen.tombstone = await getRawRow('child', child.id)

  await putPrefs({ theme_id: 'forest' })
  await syncEngine.push()
  seen.prefMoved = [(await getRawRow('user_pref', 'local')) ?? null, (await getRawRow('user_pref', 'u1'))?.theme_id]

  feed.push({ entity_type: 'child', entity_id: 'other', action: 'create', payload: { name: 'from another device' }, revision: 999, server_seq: ++seq })
  seen.pulled = await syncEngine.pull()
  seen.children = (await listChildren()).map((row) => row.name)
  seen.upload = await syncEngine.uploadAll()
  return seen
}

declare global {
  interface Window {
    scenario: typeof scenario
  }
}
window.scenario = scenario
