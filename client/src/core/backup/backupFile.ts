// The backup file: the whole local database as one JSON document (version 1), optionally sealed with a
// password (version 2), and its restore over the local database in one transaction.
import { ApiError } from '../apiError'
import { session } from '../session'
import { currentDeviceId, ensureLocalDb, entityStores, markChanged, META, OUTBOX, requestDone, transactionDone } from '../store'
import { resetOutboxIndex } from '../store/outboxIndex'
import { bootstrapFromServer, stopSyncLoopAndWait } from '../sync'
import { openSealed, sealText } from './backupCrypto'
import { BACKUP_FORMAT, isObject, planRestore } from './backupRules'

type Fields = Record<string, unknown>

export interface OpenedBackup {
  document: Fields
  /** The file names another user, or none: restoring it must not reuse its cursor. */
  foreign: boolean
}

export interface RestoreResult {
  rows: number
  ops: number
  /** Rows and operations the file held that were left out. */
  skipped: number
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

/**
 * Puts an opened backup over the local database. The sync loop is stopped first and stays stopped
 * until the page is loaded again, so the restored outbox is not pushed against a state the page has
 * not shown. A foreign file restarts the change feed at 0 and then takes the server's copy of the
 * signed-in family, so none of its changes are skipped or overwritten by the file's rows.
 */
export async function restoreBackup(opened: OpenedBackup): Promise<RestoreResult> {
  const database = await ensureLocalDb()
  if (!database) throw new Error('本地存储不可用')
  const plan = planRestore(opened.document)
  await stopSyncLoopAndWait()
  const transaction = database.transaction([...entityStores, OUTBOX, META], 'readwrite')
  const done = transactionDone(transaction)
  try {
    for (const name of entityStores) transaction.objectStore(name).clear()
    const outbox = transaction.objectStore(OUTBOX)
    outbox.clear()
    for (const { store, row } of plan.rows) transaction.objectStore(store).put(row)
    for (const op of plan.ops) outbox.add(op)
    transaction.objectStore(META).put({ key: 'cursor', value: opened.foreign ? 0 : plan.cursor })
    // what was derived from the old rows (the points summary) must not outlive them
    markChanged(transaction)
  } catch (error) {
    // A request refused at once must not leave the clears to commit on their own.
    transaction.abort()
    done.catch(() => {})
    throw error
  }
  try {
    await done
  } finally {
    resetOutboxIndex()
  }
  if (opened.foreign) await bootstrapFromServer().catch(() => {})
  return { rows: plan.rows.length, ops: plan.ops.length, skipped: plan.skipped }
}

export async function importBackup(source: string | Blob, password?: string): Promise<RestoreResult> {
  if (!(await ensureLocalDb())) throw new Error('本地存储不可用')
  return restoreBackup(await openBackup(source, password))
}
