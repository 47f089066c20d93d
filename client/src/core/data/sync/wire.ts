// The sync engine's wire: the server's sync endpoints (the change feed, pushes, the first download,
// the server's status and the cloud-copy mark). The engine takes it as a dependency, so tests can hold
// or change answers without a server.
import { api } from '../api'
import type { OpAction, OutboxOp } from '../store'

export const PULL_PAGE_SIZE = 500

export interface ChangeItem {
  entity_type: string
  entity_id: string
  action: OpAction
  payload: Record<string, unknown>
  revision: number
  server_seq: number
}

export interface ChangesPage {
  items?: ChangeItem[]
  next_cursor: number
  has_more: boolean
}

/** What the server receives of an outbox operation: everything but its local status. */
export type PushedOperation = Omit<OutboxOp, 'status'>

/** The server takes an operation or refuses it; a conflict is kept apart for the family to settle. */
export type PushStatus = 'accepted' | 'rejected' | 'conflict'

export interface PushResult {
  op_id: string
  status: PushStatus
  revision?: number
  server_seq?: number
  entity_id?: string
  error?: unknown
  conflict_type?: unknown
}

export interface BootstrapSnapshot {
  entities?: Record<string, { items?: { entity_id: string; revision: number; server_seq: number; payload: Record<string, unknown> }[] }>
  server_cursor?: number
}

export interface ServerSyncStatus {
  healthy: boolean
  server_cursor: number
  server_time: string
  tables: Record<string, number>
}

export function fetchChanges(cursor: number): Promise<ChangesPage> {
  return api.get<ChangesPage>(`/sync/changes?cursor=${cursor}&limit=${PULL_PAGE_SIZE}`)
}

export function pushOperations(deviceId: string | null, operations: PushedOperation[]): Promise<{ results?: PushResult[] }> {
  return api.post<{ results?: PushResult[] }>('/sync/push', { device_id: deviceId, operations })
}

export function fetchBootstrap(): Promise<BootstrapSnapshot> {
  return api.get<BootstrapSnapshot>('/sync/bootstrap')
}

export function fetchServerSyncStatus(): Promise<ServerSyncStatus> {
  return api.get<ServerSyncStatus>('/sync/status')
}

export function markCloudMaster(): Promise<unknown> {
  return api.post<unknown>('/users/me/cloud-master')
}

export interface SyncWire {
  changes(cursor: number): Promise<ChangesPage>
  push(deviceId: string | null, operations: PushedOperation[]): Promise<{ results?: PushResult[] }>
  bootstrap(): Promise<BootstrapSnapshot>
  status(): Promise<ServerSyncStatus>
  markCloudMaster(): Promise<unknown>
}

/** The wire over the web UI's server client. */
export const httpWire: SyncWire = {
  changes: fetchChanges,
  push: pushOperations,
  bootstrap: fetchBootstrap,
  status: fetchServerSyncStatus,
  markCloudMaster,
}
