// Timings taken inside the page: the store's operations against a raw IndexedDB bulk write of the
// same rows in one transaction. The server is a fake fetch in the page, so only the web UI is measured.
import { session } from '@/core/data/session'
import { ensureLocalDb, transactionDone, upsertLocal } from '@/core/data/store'
import { syncEngine } from '@/core/data/sync'
import { lessonPayload, rawWrite, syncedRow } from '../lib/lessonRows'

type Answer = (url: string) => unknown

function fakeServer(answer: Answer): void {
  window.fetch = async (input: RequestInfo | URL) =>
    new Response(JSON.stringify({ code: 0, message: 'ok', data: answer(String(input)) }), {
      headers: { 'Content-Type': 'application/json' },
    })
}

async function signedIn(): Promise<IDBDatabase> {
  session.save('bench-access', 'bench-refresh', { id: 'bench-user' })
  return (await ensureLocalDb())!
}

async function firstDownload(count: number) {
  await signedIn()
  const items = Array.from({ length: count }, (_, i) => ({ entity_id: `lesson-${i}`, revision: i + 1, server_seq: i + 1, payload: lessonPayload(i) }))
  fakeServer(() => ({ entities: { lesson: { items } }, server_cursor: count }))
  const start = performance.now()
  await syncEngine.download()
  const store = performance.now() - start
  const raw = await rawWrite(Array.from({ length: count }, (_, i) => syncedRow(i)))
  return { store, raw }
}

async function pull(count: number) {
  await signedIn()
  const pageSize = 500
  fakeServer((url) => {
    const cursor = Number(new URL(url, location.href).searchParams.get('cursor'))
    const items = Array.from({ length: Math.min(pageSize, count - cursor) }, (_, k) => {
      const i = cursor + k
      return { entity_type: 'lesson', entity_id: `lesson-${i}`, action: 'update', payload: lessonPayload(i), revision: i + 1, server_seq: i + 1 }
    })
    const next = cursor + items.length
    return { items, next_cursor: next, has_more: next < count }
  })
  const start = performance.now()
  const { applied } = await syncEngine.pull()
  const store = performance.now() - start
  const raw = await rawWrite(Array.from({ length: count }, (_, i) => syncedRow(i)))
  return { store, raw, applied }
}

/** Writes `count` rows one by one with `pending` other operations already queued. */
async function writes(pending: number, count: number) {
  const database = await signedIn()
  const transaction = database.transaction('outbox', 'readwrite')
  for (let i = 0; i < pending; i++) {
    transaction.objectStore('outbox').add({
      op_id: `op-${i}`,
      entity_type: 'lesson',
      entity_id: `queued-${i}`,
      action: 'create',
      payload: lessonPayload(i),
      base_revision: null,
      client_ts: new Date().toISOString(),
      status: 'pending',
    })
  }
  await transactionDone(transaction)
  // the first write of a page learns where the queued operations lie; it is timed on its own
  let start = performance.now()
  await upsertLocal('lesson', { id: 'warm-up', ...lessonPayload(0) })
  const firstWrite = performance.now() - start
  start = performance.now()
  for (let i = 0; i < count; i++) await upsertLocal('lesson', { id: `written-${i}`, ...lessonPayload(i) })
  const store = (performance.now() - start) / count
  const raw = (await rawWrite(Array.from({ length: count }, (_, i) => ({ ...syncedRow(i), id: `written-${i}`, dirty: 1 })))) / count
  return { store, raw, firstWrite }
}

declare global {
  interface Window {
    clientStoreBench: { firstDownload: typeof firstDownload; pull: typeof pull; writes: typeof writes }
  }
}

window.clientStoreBench = { firstDownload, pull, writes }
