export * from './types'
export {
  abandon,
  CHANGE_MARK,
  DB_NAME,
  DB_VERSION,
  LocalStoreUnavailable,
  clearAllStores,
  currentDeviceId,
  ensureLocalDb,
  initDevice,
  markChanged,
  markChangedBy,
  metaGet,
  metaSet,
  newId,
  openLocalDb,
  readChangeMark,
  requestDone,
  requireLocalDb,
  transactionDone,
  type ChangeMark,
  type MarkStep,
  type RowChange,
} from './db'
export { nowIso } from '../../dates'
export { appendOp, pendingOpsOf, readOutbox, rewritePendingOps, stripBookkeeping, type NewOp } from './outbox'
export { applyLocalChanges, getLocal, getRawRow, listLocal, removeLocal, upsertLocal, type LocalChange, type RowFilter } from './rows'
export { bindUser } from './binding'
export { getSyncStatus, setSyncStatus, subscribeSyncStatus } from './syncStatus'
