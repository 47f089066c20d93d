// What of a backup document may be restored: pure checks over parsed JSON, so a file cannot put rows
// or operations into the store that the app would never have written itself.
import { isEntityStore, type EntityStore, type OutboxOp } from '../store'

export const BACKUP_FORMAT = 'tarnoveli-backup'
/** The server takes no larger payload either. */
export const MAX_ENTRY_BYTES = 64 * 1024

const WEB_ADDRESS = /^https?:\/\//i
const ACTIONS = new Set(['create', 'update', 'delete'])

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
  return isObject(row) && isKey(row.id) && !badLink(store, row) && !tooLarge(row)
}

export function restorableOp(op: unknown): op is OutboxOp {
  if (!isObject(op) || typeof op.op_id !== 'string' || op.op_id === '') return false
  if (!isEntityStore(op.entity_type) || !isKey(op.entity_id) || !ACTIONS.has(String(op.action))) return false
  if (op.payload !== undefined && !isObject(op.payload)) return false
  return !badLink(op.entity_type, (op.payload as Fields | undefined) ?? {}) && !tooLarge(op)
}

export interface RestorePlan {
  rows: { store: EntityStore; row: Fields }[]
  ops: OutboxOp[]
  cursor: number
  skipped: number
}

/** Sorts a version-1 document into what is restored and how much is left out. */
export function planRestore(document: Fields): RestorePlan {
  const plan: RestorePlan = { rows: [], ops: [], cursor: 0, skipped: 0 }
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
  if (Array.isArray(document.outbox)) {
    for (const op of document.outbox) {
      if (restorableOp(op)) plan.ops.push(op)
      else plan.skipped += 1
    }
  }
  const cursor = Number(document.cursor)
  plan.cursor = Number.isFinite(cursor) && cursor > 0 ? Math.trunc(cursor) : 0
  return plan
}

export { isObject }
