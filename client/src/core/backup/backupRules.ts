// What of a backup document may be restored: pure checks over parsed JSON, so a file cannot put rows
// or operations into the store that the app would never have written itself.
import { isEntityStore, stripBookkeeping, type EntityStore, type NewOp } from '../data/store'
import type { BootstrapSnapshot } from '../data/sync'
import { rowRefusal } from '../formLimits'

export const BACKUP_FORMAT = 'tarnoveli-backup'
/** The server takes no larger payload either. */
export const MAX_ENTRY_BYTES = 64 * 1024

const WEB_ADDRESS = /^https?:\/\//i

type Fields = Record<string, unknown>

const isObject = (value: unknown): value is Fields => value != null && typeof value === 'object' && !Array.isArray(value)
const isKey = (value: unknown) => (typeof value === 'string' && value !== '') || (typeof value === 'number' && Number.isFinite(value))
// A UTF-16 text of n units is at most 3n UTF-8 bytes: only long ones need encoding to be sure.
function tooLarge(value: unknown): boolean {
  const text = JSON.stringify(value)
  return text.length * 3 > MAX_ENTRY_BYTES && new TextEncoder().encode(text).length > MAX_ENTRY_BYTES
}

// A link address is stored only as http(s): the screens open it.
function badLink(store: string, fields: Fields): boolean {
  if (store !== 'course_link') return false
  const url = fields.url
  return url != null && url !== '' && (typeof url !== 'string' || !WEB_ADDRESS.test(url.trim()))
}

export function restorableRow(store: EntityStore, row: unknown): row is Fields & { id: string | number } {
  // a row past a field's limit would stay refused by the server for good
  return isObject(row) && isKey(row.id) && !badLink(store, row) && !tooLarge(row) && rowRefusal(store, row) == null
}

export interface RestorePlan {
  rows: { store: EntityStore; row: Fields }[]
  skipped: number
}

/**
 * Sorts the rows of a version-1 document into what is restored and how much is left out. The file's
 * outbox is not needed: every change it holds is in its rows, which the restore writes afresh.
 */
export function planRestore(document: Fields): RestorePlan {
  const plan: RestorePlan = { rows: [], skipped: 0 }
  if (isObject(document.stores)) {
    for (const [store, rows] of Object.entries(document.stores)) {
      if (!isEntityStore(store) || !Array.isArray(rows)) {
        plan.skipped += Array.isArray(rows) ? rows.length : 1
        continue
      }
      for (const row of rows) {
        if (restorableRow(store, row)) plan.rows.push({ store, row })
        else plan.skipped += 1
      }
    }
  }
  return plan
}

/** A row as the server holds it: its revision and the payload as sent. */
export interface ServerRow {
  revision: number
  server_seq: number
  payload: Fields
}

export interface RestoredState {
  rows: { store: EntityStore; row: Fields }[]
  /** One new write per row the file changes: pushed, it wins over the server's older copy. */
  writes: NewOp[]
}

// Text with the keys of every object in order, so that two payloads compare by content.
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`
  if (isObject(value)) {
    const keys = Object.keys(value).sort()
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`).join(',')}}`
  }
  return JSON.stringify(value) ?? 'null'
}

const serverKey = (store: string, id: string) => `${store}\u0001${id}`

/**
 * The family's data after a restore: the server's rows, and over them every row of the file that
 * differs from the server's copy, as a change of this device still to be pushed. Rows the file does
 * not hold stay as the server has them; a row deleted in the file is deleted on the server too.
 * `prefOwner` names the signed-in user: the file's preference row (named by the file's user or
 * "local") becomes that user's.
 */
export function restoredState(
  fileRows: readonly { store: EntityStore; row: Fields }[],
  server: ReadonlyMap<string, ServerRow & { store: EntityStore; id: string }>,
  prefOwner: { user: string | null; fileUser: unknown },
): RestoredState {
  const rows = new Map<string, { store: EntityStore; row: Fields }>()
  for (const [key, stored] of server) {
    rows.set(key, {
      store: stored.store,
      row: { ...stored.payload, id: stored.id, base_revision: stored.revision, server_seq: stored.server_seq, deleted_at: null, dirty: 0 },
    })
  }
  const writes = new Map<string, NewOp>()
  for (const { store, row } of fileRows) {
    let id = String(row.id)
    if (store === 'user_pref' && prefOwner.user && (id === 'local' || id === String(prefOwner.fileUser))) id = prefOwner.user
    const key = serverKey(store, id)
    const stored = server.get(key)
    const content = stripBookkeeping(row)
    if (row.deleted_at != null) {
      if (!stored) continue // the server holds no live copy to delete
      rows.set(key, {
        store,
        row: { ...stored.payload, id, base_revision: stored.revision, server_seq: stored.server_seq, deleted_at: row.deleted_at, dirty: 1 },
      })
      writes.set(key, { entity_type: store, entity_id: id, action: 'delete', payload: {}, base_revision: stored.revision })
      continue
    }
    if (stored && canonical(stored.payload) === canonical(content)) {
      rows.set(key, { store, row: { ...stored.payload, id, base_revision: stored.revision, server_seq: stored.server_seq, deleted_at: null, dirty: 0 } })
      writes.delete(key)
      continue
    }
    rows.set(key, {
      store,
      row: { ...content, id, base_revision: stored?.revision ?? null, server_seq: stored?.server_seq ?? null, deleted_at: null, dirty: 1 },
    })
    writes.set(key, {
      entity_type: store,
      entity_id: id,
      action: stored ? 'update' : 'create',
      payload: content,
      base_revision: stored?.revision ?? null,
    })
  }
  return { rows: [...rows.values()], writes: [...writes.values()] }
}

/** The server's rows of a bootstrap answer, by store and id. */
export function serverRowsOf(snapshot: BootstrapSnapshot): Map<string, ServerRow & { store: EntityStore; id: string }> {
  const rows = new Map<string, ServerRow & { store: EntityStore; id: string }>()
  for (const [store, group] of Object.entries(snapshot.entities ?? {})) {
    if (!isEntityStore(store)) continue
    for (const item of group?.items ?? []) {
      const id = String(item.entity_id)
      const payload = isObject(item.payload) ? item.payload : {}
      rows.set(serverKey(store, id), { store, id, revision: item.revision, server_seq: item.server_seq, payload })
    }
  }
  return rows
}

export { isObject }
