// Timings taken inside the page: the backup's export and import of a large local database against a
// raw read and a raw write of the same rows in one transaction, and the fixed cost of the key. The
// import takes in the server's copy of the same rows (served from memory), as a restore does.
import { exportBackup, importBackup } from '@/core/backup/backupFile'
import { deriveBackupKey } from '@/core/backup/backupCrypto'
import { session } from '@/core/data/session'
import { ensureLocalDb, entityStores, requestDone, transactionDone } from '@/core/data/store'
import { lessonPayload, rawWrite, syncedRow } from '../lib/lessonRows'

async function seeded(count: number): Promise<IDBDatabase> {
  session.save('bench-access', 'bench-refresh', { id: 'bench-user' })
  const database = (await ensureLocalDb())!
  const transaction = database.transaction('lesson', 'readwrite')
  const store = transaction.objectStore('lesson')
  for (let i = 0; i < count; i++) store.put(syncedRow(i))
  await transactionDone(transaction)
  return database
}

const heap = () => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0

/** Samples the heap while the work runs; answers its time and the highest heap seen above the start. */
async function measured(work: () => Promise<unknown>) {
  const before = heap()
  let peak = before
  const sampler = setInterval(() => (peak = Math.max(peak, heap())), 5)
  const start = performance.now()
  await work()
  const elapsed = performance.now() - start
  clearInterval(sampler)
  peak = Math.max(peak, heap())
  return { elapsed, peakMb: (peak - before) / 1024 / 1024 }
}

async function rawRead(database: IDBDatabase): Promise<number> {
  const start = performance.now()
  const transaction = database.transaction([...entityStores], 'readonly')
  const all = await Promise.all(entityStores.map((name) => requestDone(transaction.objectStore(name).getAll())))
  JSON.stringify(all)
  return performance.now() - start
}

// The restore downloads the server's copy first: here the server holds the same family.
function serveBootstrap(count: number) {
  const items = Array.from({ length: count }, (_, i) => ({ entity_id: `lesson-${i}`, revision: i + 1, server_seq: i + 1, payload: lessonPayload(i) }))
  const answer = JSON.stringify({ code: 0, message: 'ok', data: { entities: { lesson: { items } }, server_cursor: count } })
  window.fetch = async () => new Response(answer, { headers: { 'Content-Type': 'application/json' } })
}

async function roundTrip(count: number, password: string) {
  serveBootstrap(count)
  const database = await seeded(count)
  const raw = await rawRead(database)
  let file: Blob | null = null
  const exported = await measured(async () => (file = await exportBackup(password || undefined)))
  const text = await file!.text()
  const rows = Array.from({ length: count }, (_, i) => syncedRow(i))
  const rawWritten = await rawWrite(rows)
  const imported = await measured(() => importBackup(text, password || undefined))
  const keyStart = performance.now()
  await deriveBackupKey(password || 'x', crypto.getRandomValues(new Uint8Array(16)))
  const key = performance.now() - keyStart
  return { raw, exported, rawWritten, imported, key, megabytes: text.length / 1024 / 1024 }
}

;(window as unknown as { backupBench: unknown }).backupBench = { roundTrip }
