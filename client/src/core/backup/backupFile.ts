// The backup file: the whole local database as one JSON document (version 1), optionally sealed with a
// password (version 2), and its restore as the family's current data, here and on the server.
import { ApiError, messageOf } from '../apiError'
import { session } from '../data/session'
import {
  abandon,
  currentDeviceId,
  ensureLocalDb,
  entityStores,
  markChanged,
  META,
  newId,
  nowIso,
  OUTBOX,
  readOutbox,
  requestDone,
  transactionDone,
} from '../data/store'
import { resetOutboxIndex } from '../data/store/outboxIndex'
import { FlushIncomplete, syncEngine, type BootstrapSnapshot } from '../data/sync'
import { ServerUnreachable } from '../data/deadline'
import { openSealed, sealText } from './backupCrypto'
import { BACKUP_FORMAT, isObject, planRestore, restoredState, serverRowsOf, type RestoredState } from './backupRules'

type Fields = Record<string, unknown>

export interface OpenedBackup {
  document: Fields
  /** The file names another user, or none: its rows will land in the signed-in account. */
  foreign: boolean
}

const jsonFile = (text: string) => new Blob([text], { type: 'application/json' })

// One read-only transaction over every store: the file is one moment of the database, not a mix of
// before and after a sync turn.
async function readSnapshot(database: IDBDatabase) {
  const transaction = database.transaction([...entityStores, OUTBOX, META], 'readonly')
  const done = transactionDone(transaction)
  const reads = entityStores.map((name) => requestDone(transaction.objectStore(name).getAll()))
  const outbox = requestDone(transaction.objectStore(OUTBOX).getAll())
  const cursor = requestDone(transaction.objectStore(META).get('cursor'))
  const [rows, ops, cursorRecord] = await Promise.all([Promise.all(reads), outbox, cursor])
  await done
  const stores: Record<string, unknown[]> = {}
  entityStores.forEach((name, i) => (stores[name] = rows[i]!))
  const value = (cursorRecord as { value?: unknown } | undefined)?.value
  return { stores, outbox: ops, cursor: typeof value === 'number' ? value : 0 }
}

export async function exportBackup(password?: string): Promise<Blob> {
  const database = await ensureLocalDb()
  const snapshot = database ? await readSnapshot(database) : { stores: {}, outbox: [], cursor: 0 }
  const text = JSON.stringify(
    {
      format: BACKUP_FORMAT,
      version: 1,
      exported_at: new Date().toISOString(),
      device_id: currentDeviceId(),
      user_id: session.user?.id ?? null,
      cursor: snapshot.cursor,
      stores: snapshot.stores,
      outbox: snapshot.outbox,
    },
    null,
    2,
  )
  if (!password) return jsonFile(text)
  const sealed = await sealText(text, password)
  return jsonFile(JSON.stringify({ format: BACKUP_FORMAT, version: 2, encrypted: true, ...sealed }, null, 2))
}

const passwordRefusal = (message: string) => new ApiError('BACKUP_PASSWORD', message, 400)

export function isEncryptedBackup(document: unknown): boolean {
  return isObject(document) && document.format === BACKUP_FORMAT && document.version === 2 && document.encrypted === true
}

/** Reads, decrypts and checks a file; every refusal comes before anything is changed. */
export async function openBackup(source: string | Blob, password?: string): Promise<OpenedBackup> {
  const text = typeof source === 'string' ? source : await source.text()
  let document: unknown = JSON.parse(text)
  if (isEncryptedBackup(document)) {
    if (!password) throw passwordRefusal('该备份文件已加密，请输入备份密码')
    const sealed = document as Fields
    try {
      document = JSON.parse(await openSealed({ salt: String(sealed.salt), iv: String(sealed.iv), data: String(sealed.data) }, password))
    } catch {
      throw passwordRefusal('备份密码不正确或备份文件已损坏')
    }
  }
  if (!isObject(document) || document.format !== BACKUP_FORMAT || document.version !== 1) {
    throw new Error('备份文件格式不支持')
  }
  const userId = session.user?.id
  const fileUser = document.user_id
  return { document, foreign: fileUser == null || userId == null || String(fileUser) !== String(userId) }
}

export interface RestoreResult {
  /** Rows of the file put back. */
  rows: number
  /** Changes the restore queued for the server: the file's rows that differ from its copy. */
  ops: number
  /** Rows the file held that were left out. */
  skipped: number
  /** Queued changes not yet on the server, and why, when a push failed or was refused. */
  unsent: number
  uploadError: string | null
}

const restoreRefused = (message: string, status = 0) => new ApiError('BACKUP_DOWNLOAD', message, status)

// The server's copy of the family, so that the file's rows can go back over it as new changes. Every
// change still pending here reaches the server first: the restore writes over the local stores, and a
// change that had not reached the server would be lost. When one cannot go, nothing is restored.
async function serverCopy(): Promise<BootstrapSnapshot> {
  try {
    await syncEngine.flush()
  } catch (error) {
    if (error instanceof FlushIncomplete) {
      const refusal = error.cause instanceof ApiError ? error.cause : null
      throw restoreRefused(`本机有 ${error.unsent} 条更改未能上传，备份没有导入${refusal?.message ? `：${refusal.message}` : ''}`, refusal?.status ?? 0)
    }
    if (error instanceof ServerUnreachable) throw restoreRefused('无法连接服务器，备份没有导入，请联网后重试')
    throw error
  }
  try {
    return await syncEngine.serverCopy()
  } catch (error) {
    if (error instanceof ApiError && error.message) throw restoreRefused(`下载云端数据失败，备份没有导入：${error.message}`, error.status)
    throw restoreRefused('无法连接服务器，备份没有导入，请联网后重试')
  }
}

async function writeRestored(database: IDBDatabase, state: RestoredState, cursor: number): Promise<void> {
  const transaction = database.transaction([...entityStores, OUTBOX, META], 'readwrite')
  const done = transactionDone(transaction)
  try {
    for (const name of entityStores) transaction.objectStore(name).clear()
    const outbox = transaction.objectStore(OUTBOX)
    outbox.clear()
    for (const { store, row } of state.rows) transaction.objectStore(store).put(row)
    for (const write of state.writes) outbox.add({ ...write, op_id: newId(), client_ts: nowIso(), status: 'pending' })
    transaction.objectStore(META).put({ key: 'cursor', value: cursor })
    // what was derived from the old rows (the points summary) must not outlive them
    markChanged(transaction)
  } catch (error) {
    // A request refused at once must not leave the clears to commit on their own.
    abandon(transaction, done)
    throw error
  }
  try {
    await done
  } finally {
    resetOutboxIndex()
  }
}

// Pushes the restored changes until nothing sendable is left.
async function uploadRestored(database: IDBDatabase): Promise<{ unsent: number; uploadError: string | null }> {
  const pending = async () => (await readOutbox(database)).filter((entry) => entry.op.status === 'pending').length
  let refused: number
  try {
    refused = (await syncEngine.flush()).conflicts
  } catch (error) {
    return { unsent: await pending(), uploadError: messageOf(error, '无法连接服务器') }
  }
  return { unsent: (await pending()) + refused, uploadError: refused > 0 ? `${refused} 条记录被服务器拒绝` : null }
}

/**
 * Puts an opened backup back as the family's current data, here and on the server: the server's copy
 * is downloaded, every row of the file that differs from it is written over it as a new change of
 * this device, and those changes are pushed, so that they win over the older copy and reach every
 * device. Whoever's account the file came from, its rows land in the signed-in one. A failed
 * download changes nothing. The sync loop is stopped meanwhile and runs again afterwards.
 */
export async function restoreBackup(opened: OpenedBackup): Promise<RestoreResult> {
  const database = await ensureLocalDb()
  if (!database) throw new Error('本地存储不可用')
  const plan = planRestore(opened.document)
  const user = session.isLoggedIn ? (session.user?.id ?? null) : null
  await syncEngine.stopAndWait()
  let state: RestoredState
  try {
    const server = user ? await serverCopy() : { server_cursor: 0 }
    // A session that ended or passed to another user meanwhile takes no rows of this restore.
    if ((session.isLoggedIn ? (session.user?.id ?? null) : null) !== user) throw restoreRefused('登录状态已变化，备份没有导入')
    state = restoredState(plan.rows, serverRowsOf(server), { user, fileUser: opened.document.user_id })
    await writeRestored(database, state, server.server_cursor ?? 0)
  } finally {
    if (session.isLoggedIn) syncEngine.start()
  }
  const upload = user ? await uploadRestored(database) : { unsent: state.writes.length, uploadError: null }
  return { rows: plan.rows.length, ops: state.writes.length, skipped: plan.skipped, ...upload }
}

export async function importBackup(source: string | Blob, password?: string): Promise<RestoreResult> {
  if (!(await ensureLocalDb())) throw new Error('本地存储不可用')
  return restoreBackup(await openBackup(source, password))
}
