// What must hold of the family's data once every device has synced, one row of `invariants` each. A
// row answers what broke, or null; the rows are checked in order and the first broken one is told.
import { todayLocal } from '@/core/dates'
import { fullLedger, type ChildRows, type LedgerRow } from '@/core/data/repo/pointsRules'
import type { CompletionRow, LessonRow, WeekPlanRow } from '@/core/data/repo/weeksRules'
import type { Device } from '../devices'
import { PASSWORD, type Family } from './world'

export type Snapshot = Record<string, Record<string, Record<string, unknown>>>

/** The family's data after everyone synced: the server's rows and each device's. */
export interface Synced {
  family: Family
  server: Snapshot
  devices: Snapshot[]
}

export interface Invariant {
  name: string
  broken(synced: Synced): Promise<string | null> | string | null
}

const BOOKKEEPING = new Set(['base_revision', 'server_seq', 'deleted_at', 'dirty'])

export async function deviceRows(device: Device): Promise<Snapshot> {
  device.use()
  const rows: Snapshot = {}
  for (const store of device.store.entityStores) {
    const live = await device.store.listLocal<Record<string, unknown>>(store)
    if (live.length === 0) continue
    rows[store] = Object.fromEntries(live.map((row) => [String(row.id), Object.fromEntries(Object.entries(row).filter(([key]) => !BOOKKEEPING.has(key)))]))
  }
  return rows
}

export async function serverRows(device: Device): Promise<Snapshot> {
  device.use()
  const snapshot = await device.api.get<{ entities: Record<string, { items: { entity_id: string; payload: Record<string, unknown> }[] }> }>('/sync/bootstrap')
  const rows: Snapshot = {}
  for (const [store, group] of Object.entries(snapshot.entities ?? {})) {
    if (!group.items?.length) continue
    rows[store] = Object.fromEntries(group.items.map((item) => [item.entity_id, { ...item.payload, id: item.entity_id }]))
  }
  return rows
}

function sorted(rows: Snapshot): Snapshot {
  const out: Snapshot = {}
  for (const store of Object.keys(rows).sort()) {
    out[store] = {}
    for (const id of Object.keys(rows[store]!).sort()) {
      const row = rows[store]![id]!
      out[store][id] = Object.fromEntries(
        Object.keys(row)
          .sort()
          .map((key) => [key, row[key]]),
      )
    }
  }
  return out
}

function firstDifference(held: Snapshot, server: Snapshot): string {
  for (const store of new Set([...Object.keys(held), ...Object.keys(server)])) {
    for (const id of new Set([...Object.keys(held[store] ?? {}), ...Object.keys(server[store] ?? {})])) {
      const a = JSON.stringify(sorted({ s: { id: held[store]?.[id] ?? {} } }))
      const b = JSON.stringify(sorted({ s: { id: server[store]?.[id] ?? {} } }))
      if (a !== b) return `${store} ${id}: device ${JSON.stringify(held[store]?.[id] ?? null)}, server ${JSON.stringify(server[store]?.[id] ?? null)}`
    }
  }
  return 'none'
}

/** The first key named more than once by `keyOf` over `rows` (null keys skipped), with its count. */
function repeated(rows: Record<string, unknown>[], keyOf: (row: Record<string, unknown>) => string | null): [string, number] | null {
  const counts = new Map<string, number>()
  for (const row of rows) {
    const key = keyOf(row)
    if (key !== null) counts.set(key, (counts.get(key) ?? 0) + 1)
  }
  for (const entry of counts) if (entry[1] > 1) return entry
  return null
}

/** The balance the family rules give a child over the server's rows. */
function balanceOn(rows: Snapshot, childId: string): number {
  const list = <T>(store: string) => Object.values(rows[store] ?? {}).sort((a, b) => (String(a.id) < String(b.id) ? -1 : 1)) as T[]
  const lessons = list<LessonRow>('lesson').filter((l) => l.child_id === childId)
  const ids = new Set(lessons.map((l) => l.id))
  const childRows: ChildRows = {
    plans: list<WeekPlanRow>('week_plan').filter((p) => p.child_id === childId && p.status === 'active'),
    lessons,
    completions: list<CompletionRow>('lesson_completion').filter((c) => ids.has(c.lesson_id)),
    ledger: list<LedgerRow>('points_ledger').filter((r) => r.child_id === childId),
  }
  return fullLedger(childId, childRows, todayLocal(), new Date().toISOString()).balance
}

/** The rows the server holds for another account of the family's server, read with a sign-in of its own. */
async function accountRows(family: Family, username: string): Promise<Snapshot> {
  const call = async <T>(path: string, init: RequestInit = {}) => {
    const response = await fetch(`${family.server.apiBase}${path}`, init)
    return ((await response.json()) as { data: T }).data
  }
  const signedIn = await call<{ access_token: string }>('/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ identifier: username, password: PASSWORD, device_id: 'simulation-check', device_name: 'simulation check' }),
  })
  const snapshot = await call<{ entities: Record<string, { items: { entity_id: string; payload: Record<string, unknown> }[] }> }>('/sync/bootstrap', {
    headers: { Authorization: `Bearer ${signedIn.access_token}` },
  })
  const rows: Snapshot = {}
  for (const [store, group] of Object.entries(snapshot.entities ?? {})) {
    if (group.items?.length) rows[store] = Object.fromEntries(group.items.map((item) => [item.entity_id, item.payload]))
  }
  return rows
}

const rowsOf = (synced: Synced, store: string) => Object.values(synced.server[store] ?? {})

export const invariants: Invariant[] = [
  {
    name: 'every device holds exactly the server rows',
    broken({ server, devices }) {
      const wanted = JSON.stringify(sorted(server))
      for (const [d, held] of devices.entries()) {
        if (JSON.stringify(sorted(held)) !== wanted) return `device ${d} does not hold the server's rows: ${firstDifference(held, server)}`
      }
      return null
    },
  },
  {
    name: "no row of one account is in another's",
    async broken({ family }) {
      if (family.mixed.length > 0) return family.mixed[0]!
      if (!family.other.registered) return null
      // the other account writes nothing after it was opened: any row it holds beside its own came from this family
      const held = Object.entries(await accountRows(family, family.other.username)).flatMap(([store, rows]) => Object.keys(rows).map((id) => `${store}/${id}`))
      const stray = held.find((key) => !family.other.own.has(key))
      return stray ? `the other account holds ${stray}, which it never wrote` : null
    },
  },
  {
    name: 'nothing is left in an outbox',
    async broken({ family }) {
      for (const [d, device] of family.devices.entries()) {
        const queued = (await device.use().store.readOutbox()).length
        if (queued > 0) return `device ${d} still has ${queued} queued operations`
      }
      return null
    },
  },
  {
    name: 'no change a device made is lost',
    broken({ family, server }) {
      const lost = [...family.kept].filter((key) => {
        const [store, id] = key.split('/') as [string, string]
        return !server[store]?.[id]
      })
      return lost.length > 0 ? `${lost.length} rows are on no server, the first ${lost[0]}` : null
    },
  },
  {
    name: 'every lesson is done once at most',
    broken(synced) {
      const twice = repeated(rowsOf(synced, 'lesson_completion'), (c) => String(c.lesson_id))
      return twice && `lesson ${twice[0]} is named by ${twice[1]} completions`
    },
  },
  {
    name: 'a child week has one active plan at most',
    broken(synced) {
      const twice = repeated(rowsOf(synced, 'week_plan'), (p) => (p.status === 'active' ? `${String(p.child_id)} ${String(p.week_start_date)}` : null))
      return twice && `week ${twice[0]} has ${twice[1]} active plans`
    },
  },
  {
    name: 'a promise is rewarded once at most',
    broken(synced) {
      const twice = repeated(rowsOf(synced, 'points_ledger'), (r) => (r.entry_type === 'promise_reward' ? String(r.source_id) : null))
      return twice && `${twice[0]} is rewarded by ${twice[1]} rows`
    },
  },
  {
    name: 'a lesson is at one place of its week once',
    broken(synced) {
      const plans = synced.server.week_plan ?? {}
      const devicesOnly = rowsOf(synced, 'lesson').filter((l) => {
        const plan = plans[String(l.week_plan_id)]
        return !plan || !synced.family.serverWrote.has(`${String(plan.child_id)} ${String(plan.week_start_date)}`)
      })
      const twice = repeated(devicesOnly, (l) => [l.week_plan_id, l.week_day, l.start_time, l.end_time, l.course_name].map(String).join(' '))
      return twice && `lesson ${twice[0]} is in ${twice[1]} rows`
    },
  },
  {
    name: 'each preference holds a value some device set for it',
    broken({ family, server }) {
      const prefs = Object.values(server.user_pref ?? {})[0] ?? {}
      for (const [setting, values] of Object.entries(family.prefsSet)) {
        const held = JSON.stringify(prefs[setting])
        if (!values.some((value) => JSON.stringify(value) === held))
          return `${setting} is ${held}, which no device set (${values.map((v) => JSON.stringify(v)).join(', ')})`
      }
      return null
    },
  },
  {
    name: "every device shows each child's balance as the family rules give it",
    async broken({ family, server }) {
      for (const childId of family.childIds) {
        const expected = balanceOn(server, childId)
        for (const [d, device] of family.devices.entries()) {
          const balance = (await device.use().repo.getPoints(childId)).balance
          if (balance !== expected) return `device ${d} shows a balance of ${balance} for child ${childId}, the server's rows give ${expected}`
        }
      }
      return null
    },
  },
]
