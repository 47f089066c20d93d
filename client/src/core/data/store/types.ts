// Shapes of the local store: entity rows with their sync bookkeeping, queued operations, sync status.

export const entityStores = [
  'child',
  'course_category',
  'course',
  'course_link',
  'week_plan',
  'lesson',
  'lesson_completion',
  'points_ledger',
  'promise',
  'promise_condition',
  'promise_log',
  'user_pref',
] as const

export type EntityStore = (typeof entityStores)[number]

/** The key of a read index: one field, or fields read together (a child's lessons by date). */
export type IndexKey = string | readonly string[]

/** A read index is named after its field, or its fields joined by "+". */
export const indexName = (key: IndexKey): string => (typeof key === 'string' ? key : key.join('+'))

/** The read index of a child's lessons by their date, so a report of a year reads only that year. */
export const LESSONS_BY_DATE = ['child_id', 'lesson_date'] as const

/**
 * The read indexes of the entity stores: they let a page read one child's or one plan's rows alone,
 * so its load does not grow with years of history.
 */
export const readIndexes: Readonly<Partial<Record<EntityStore, readonly IndexKey[]>>> = {
  week_plan: ['child_id'],
  lesson: ['week_plan_id', 'child_id', LESSONS_BY_DATE],
  lesson_completion: ['lesson_id'],
  points_ledger: ['child_id'],
  promise: ['child_id'],
  promise_condition: ['promise_id'],
  promise_log: ['promise_id'],
}

export const OUTBOX = 'outbox'
export const META = 'meta'
export const allStores = [...entityStores, OUTBOX, META] as const

export function isEntityStore(name: unknown): name is EntityStore {
  return typeof name === 'string' && (entityStores as readonly string[]).includes(name)
}

/** The bookkeeping every entity row carries besides its own fields. */
export interface SyncedRow {
  id: string
  base_revision: number | null
  server_seq: number | null
  deleted_at: string | null
  dirty: number
}

export type Row = SyncedRow & Record<string, unknown>

export type OpAction = 'create' | 'update' | 'delete'
export type OpStatus = 'pending' | 'conflict' | 'error'

export interface OutboxOp {
  op_id: string
  entity_type: EntityStore
  entity_id: string
  action: OpAction
  payload: Record<string, unknown>
  base_revision: number | null
  client_ts: string
  status: OpStatus
  error?: unknown
  conflict_type?: unknown
  /**
   * While a push of some page (tab) of this database carries the operation: until when (ms since the
   * epoch) it counts as on its way to the server. A page that ends mid-push leaves the mark behind;
   * past that time it holds no longer.
   */
  sending_until?: number
}

export interface OutboxEntry {
  key: number
  op: OutboxOp
}

export type SyncState = 'idle' | 'syncing' | 'offline' | 'conflict'

export interface SyncStatus {
  state: SyncState
  pending: number
  /** The server's own words when it refused the last turn's push or pull (absent otherwise). */
  message?: string
}

export const bookkeepingFields = ['id', 'base_revision', 'server_seq', 'deleted_at', 'dirty'] as const
