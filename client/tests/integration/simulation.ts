// A seeded simulation of one family on three devices against the real server. Each device runs the
// web UI's own store, sync engine and repository (devices.ts); a seed draws a history of steps (ticks
// and unticks, roll-forwards of an inherited week, week saves, point adjustments and redemptions,
// promises made and claimed, offline periods, sync turns, a device's page ending and opening again
// on its database, the server killed with SIGKILL while a push's answer is on its way and started
// again on its data, and the server's own writes of a market share or an AI draft into a week) with
// the devices' background pushes racing each other. After every device has synced, the family's
// data must be whole and counted once:
// - every device holds exactly the live rows of the server's bootstrap, and nothing is left queued;
// - no lesson is named by two live completions, no child's week has two active plans, no promise
//   has two rewards;
// - each child's balance on every device equals the family rules applied to the server's rows
//   (the rules the server shares with the web UI through fixtures/family-rules).
// A failing history is cut down to a shortest one that still fails, replayed on fresh accounts.
import { addDays, isoWeek, mondayOfWeekParam, todayLocal } from '@/core/dates'
import { fullLedger, type ChildRows, type LedgerRow } from '@/core/data/repo/pointsRules'
import type { CompletionRow, LessonRow, WeekPlanRow } from '@/core/data/repo/weeksRules'
import { createDevice, type Device } from './devices'
import type { RealServer } from './realServer'
import { seeded } from '../seeded'

const DEVICES = 3
const CHILDREN = ['小雨', '小川']
const COURSES = ['数学', '英语', '围棋', '钢琴']

export type Step =
  | { kind: 'tick'; device: number; child: number; slot: number }
  | { kind: 'save'; device: number; child: number; weeksBack: number; lessons: number; seed: number }
  | { kind: 'adjust'; device: number; child: number; delta: number }
  | { kind: 'redeem'; device: number; child: number; points: number }
  | { kind: 'offline'; device: number; offline: boolean }
  | { kind: 'sync'; device: number }
  | { kind: 'settle'; device: number }
  | { kind: 'promise'; device: number; child: number; points: number }
  | { kind: 'claim'; device: number; child: number; slot: number }
  | { kind: 'restart'; device: number }
  | { kind: 'kill'; device: number }
  | { kind: 'market'; device: number; child: number }
  | { kind: 'ai'; device: number; child: number; seed: number }

/** A history of `length` steps drawn from the seed. */
export function historyOf(seed: number, length: number): Step[] {
  const rnd = seeded(seed)
  const steps: Step[] = []
  for (let i = 0; i < length; i++) {
    const device = rnd.int(DEVICES)
    const child = rnd.int(CHILDREN.length)
    const roll = rnd.int(30)
    if (roll < 9) steps.push({ kind: 'tick', device, child, slot: rnd.int(4) })
    else if (roll < 11) steps.push({ kind: 'save', device, child, weeksBack: rnd.pick([0, 1, 2]), lessons: rnd.int(4) + 1, seed: rnd.int(1e9) })
    else if (roll < 13) steps.push({ kind: 'adjust', device, child, delta: rnd.int(21) - 5 })
    else if (roll < 14) steps.push({ kind: 'redeem', device, child, points: rnd.int(10) + 1 })
    else if (roll < 16) steps.push({ kind: 'offline', device, offline: rnd.next() < 0.6 })
    else if (roll < 20) steps.push({ kind: 'sync', device })
    else if (roll < 22) steps.push({ kind: 'settle', device })
    else if (roll < 23) steps.push({ kind: 'promise', device, child, points: rnd.int(30) + 1 })
    else if (roll < 25) steps.push({ kind: 'claim', device, child, slot: rnd.int(3) })
    else if (roll < 26) steps.push({ kind: 'restart', device })
    else if (roll < 27) steps.push({ kind: 'kill', device })
    else if (roll < 28) steps.push({ kind: 'market', device, child })
    else if (roll < 29) steps.push({ kind: 'ai', device, child, seed: rnd.int(1e9) })
    else steps.push({ kind: 'tick', device, child, slot: rnd.int(4) })
  }
  return steps
}

interface Family {
  server: RealServer
  devices: Device[]
  childIds: string[]
  offline: Set<number>
  /** The code of a share of the family's first plan, which the market steps put to use. */
  shareCode: string
}

const PASSWORD = 'Tarnoveli-2026!'
let accounts = 0

/** Which device a request comes from, by the bearer token each device signed in with. */
const deviceOfToken = new Map<string, number>()
let offlineDevices = new Set<number>()
let realFetch: typeof fetch | null = null
/**
 * Set by a kill step: the next push of that device reaches the server, which dies (SIGKILL) before
 * the answer reaches the device and is started again on its data; `restarted` is then that restart.
 */
let killOnPush: { device: number; restart: () => Promise<void>; restarted?: Promise<void> } | null = null

function installNetwork() {
  if (realFetch) return
  realFetch = globalThis.fetch
  const real = realFetch
  globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const auth = (init?.headers as Record<string, string> | undefined)?.Authorization ?? ''
    const device = deviceOfToken.get(auth.replace(/^Bearer /, ''))
    if (device !== undefined && offlineDevices.has(device)) throw new TypeError('Failed to fetch')
    const killing = killOnPush && !killOnPush.restarted && killOnPush.device === device && String(input).endsWith('/sync/push') ? killOnPush : null
    if (!killing) return real(input, init)
    // the push is committed and answered, but the answer dies with the server
    killing.restarted = (async () => {
      try {
        await (await real(input, init)).arrayBuffer()
      } finally {
        await killing.restart()
      }
    })()
    await killing.restarted.catch(() => {})
    throw new TypeError('Failed to fetch')
  }
}

async function openFamily(server: RealServer, tag: string): Promise<Family> {
  installNetwork()
  const n = ++accounts
  const username = `sim_${tag}_${n}`
  const devices: Device[] = []
  for (let d = 0; d < DEVICES; d++) devices.push(await createDevice(`${tag}-${n}-${d}`))
  const first = devices[0]!.use()
  await first.register(server, username, PASSWORD)
  // the family's starting point: two children and last month's plan, known to every device
  const childIds: string[] = []
  for (const name of CHILDREN) childIds.push((await first.repo.createChild({ name })).id)
  const thisMonday = mondayOfWeekParam(isoWeek(new Date()))
  for (const id of childIds) {
    await first.repo.putWeekPlan(id, addDays(thisMonday, -21), {
      lessons: COURSES.map((course, i) => ({ course_name: course, week_day: i + 1, start_time: '18:00', end_time: '18:30', duration_minutes: 30, points: 5 })),
    })
  }
  const today = todayLocal()
  for (const id of childIds) {
    await first.repo.createPromise(id, { ...promiseOf(10), start_date: addDays(today, -3), end_date: addDays(today, 3) })
  }
  await first.sync.pushOutbox()
  const firstPlan = (await first.repo.getWeekPlan(childIds[0]!, addDays(thisMonday, -21))).plan_id
  const share = await first.api.post<{ share_code: string }>('/schedule-market/shares', { title: '模拟课表', week_plan_id: firstPlan })
  for (let d = 0; d < DEVICES; d++) {
    const device = devices[d]!.use()
    if (d > 0) await device.signIn(username, PASSWORD)
    deviceOfToken.set(device.session.accessToken ?? '', d)
    await device.repo.initLocalSession()
    await device.sync.stopSyncLoopAndWait()
  }
  return { server, devices, childIds, offline: new Set(), shareCode: share.share_code }
}

const promiseOf = (points: number) => ({
  title: `奖励 ${points} 分`,
  type: 'manual',
  start_date: todayLocal(),
  end_date: addDays(todayLocal(), 6),
  reward_type: 'points',
  reward_text: null,
  reward_points: points,
})

const thisWeek = () => isoWeek(new Date())

/** The AI form for a child's current week: two or three courses in the evenings. */
function aiForm(childId: string, seed: number) {
  const rnd = seeded(seed)
  const [year, week] = thisWeek().split('-W').map(Number)
  const day_windows = [1, 2, 3, 4, 5, 6, 7].map((weekday) => ({ weekday, start: '19:00', end: '21:00' }))
  const courses = COURSES.filter(() => rnd.next() < 0.6).map((name) => ({ name, weekly_count: rnd.int(2) + 1, duration_minutes: 30, priority: rnd.int(5) + 1 }))
  return {
    child_id: childId,
    iso_year: year,
    iso_week: week,
    day_windows,
    bedtime: '21:30',
    courses,
    unavailable_dates: [],
    min_gap_minutes: 5,
    max_consecutive_minutes: 120,
    note: '',
  }
}

async function runStep(family: Family, step: Step): Promise<void> {
  const device = family.devices[step.device]!.use()
  offlineDevices = family.offline
  const child = 'child' in step ? family.childIds[step.child]! : ''
  const refusedLocally = (error: unknown) => {
    // a refusal of the repository (not enough points, a lesson gone meanwhile) is part of the history
    if (!(error && typeof error === 'object' && 'code' in error && 'status' in error)) throw error
  }
  switch (step.kind) {
    case 'tick': {
      const view = await device.repo.getWeekPlan(child, thisWeek())
      const lesson = view.lessons[step.slot % Math.max(1, view.lessons.length)]
      if (!lesson) return
      if (lesson.id) await device.repo.toggleLesson(lesson.id, lesson.completed).catch(refusedLocally)
      else await device.repo.toggleLessonByKey(child, thisWeek(), lesson, lesson.completed).catch(refusedLocally)
      return
    }
    case 'save': {
      const rnd = seeded(step.seed)
      const week = isoWeek(new Date(`${addDays(mondayOfWeekParam(thisWeek()), -7 * step.weeksBack)}T12:00:00`))
      const shown = await device.repo.getWeekPlan(child, week)
      // keep some of the shown lessons (their ids, and so their ticks), add new ones on free days
      const kept = shown.lessons.filter((l) => l.id && rnd.next() < 0.6)
      const usedDays = new Set(kept.map((l) => l.week_day))
      const added = []
      for (let day = 1; day <= 7 && added.length < step.lessons; day++) {
        if (usedDays.has(day) || rnd.next() < 0.4) continue
        added.push({ course_name: rnd.pick(COURSES), week_day: day, start_time: '19:00', end_time: '19:40', duration_minutes: 40, points: rnd.int(6) })
      }
      const lessons = [
        ...kept.map(({ id, course_id, course_name, week_day, start_time, end_time, duration_minutes, points }) => ({
          id,
          course_id,
          course_name,
          week_day,
          start_time,
          end_time,
          duration_minutes,
          points,
        })),
        ...added,
      ]
      await device.repo.putWeekPlan(child, week, { lessons }).catch(refusedLocally)
      return
    }
    case 'adjust':
      await device.repo.adjustPoints(child, { delta: step.delta, note: '模拟' }).catch(refusedLocally)
      return
    case 'redeem':
      await device.repo.redeemPoints(child, { points: step.points }).catch(refusedLocally)
      return
    case 'offline':
      if (step.offline) family.offline.add(step.device)
      else family.offline.delete(step.device)
      return
    case 'sync':
      await device.sync.syncOnce()
      return
    case 'settle':
      await device.sync.pushOutbox().catch(() => {})
      return
    case 'promise':
      await device.repo.createPromise(child, promiseOf(step.points))
      return
    case 'claim': {
      const active = await device.repo.listPromises(child, 'active')
      const promise = active[step.slot % Math.max(1, active.length)]
      if (promise) await device.repo.claimPromise(promise.id).catch(refusedLocally)
      return
    }
    case 'restart':
      await device.restart()
      await device.repo.initLocalSession()
      await device.sync.stopSyncLoopAndWait()
      return
    case 'kill':
      if (family.offline.has(step.device)) return
      killOnPush = {
        device: step.device,
        restart: async () => {
          await family.server.kill9AndRestart()
          window.__TARNOVELI_API_BASE__ = family.server.apiBase
        },
      }
      // a push of whatever is queued, with a write of its own so that there is something to send; the
      // other devices' requests meanwhile meet a server that is gone
      await device.repo.adjustPoints(family.childIds[0]!, { delta: 1, note: '模拟' })
      await device.sync.pushOutbox().catch(() => {})
      await killOnPush.restarted
      killOnPush = null
      return
    case 'market': {
      // as the market page: redeem, put the share into the child's week, download everything again
      const offline = family.offline.has(step.device)
      if (offline) return
      const redeemed = await device.api.post<{ redemption_id: string }>('/schedule-market/redeem', { share_code: family.shareCode })
      await device.api
        .post(`/schedule-market/redemptions/${redeemed.redemption_id}/link-plan`, { child_id: child, child_name: CHILDREN[step.child], grade: null })
        .catch(refusedLocally)
      await device.sync.bootstrapFromServer()
      return
    }
    case 'ai': {
      if (family.offline.has(step.device)) return
      const form = aiForm(child, step.seed)
      if (form.courses.length === 0) return
      const job = await device.api.post<{ id: string; status: string }>('/ai/schedule-jobs', form).catch(refusedLocally)
      if (job?.status === 'ready') await device.api.post(`/ai/schedule-jobs/${job.id}/apply`).catch(refusedLocally)
    }
  }
}

/** Every device back online and synced until nothing moves. */
async function syncEveryone(family: Family): Promise<void> {
  family.offline.clear()
  for (let round = 0; round < 3; round++) {
    for (const device of family.devices) {
      device.use()
      await device.sync.pushOutbox()
      await device.sync.syncOnce()
    }
  }
}

type Snapshot = Record<string, Record<string, Record<string, unknown>>>

const BOOKKEEPING = new Set(['base_revision', 'server_seq', 'deleted_at', 'dirty'])

async function deviceRows(device: Device): Promise<Snapshot> {
  device.use()
  const rows: Snapshot = {}
  for (const store of device.store.entityStores) {
    const live = await device.store.listLocal<Record<string, unknown>>(store)
    if (live.length === 0) continue
    rows[store] = Object.fromEntries(live.map((row) => [String(row.id), Object.fromEntries(Object.entries(row).filter(([key]) => !BOOKKEEPING.has(key)))]))
  }
  return rows
}

async function serverRows(device: Device): Promise<Snapshot> {
  device.use()
  const snapshot = await device.api.get<{ entities: Record<string, { items: { entity_id: string; payload: Record<string, unknown> }[] }> }>('/sync/bootstrap')
  const rows: Snapshot = {}
  for (const [store, group] of Object.entries(snapshot.entities ?? {})) {
    if (!group.items?.length) continue
    rows[store] = Object.fromEntries(group.items.map((item) => [item.entity_id, { ...item.payload, id: item.entity_id }]))
  }
  return rows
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

/** The first broken promise of the family's data after everyone synced, or null. */
async function brokenPromise(family: Family): Promise<string | null> {
  await syncEveryone(family)
  const server = await serverRows(family.devices[0]!)
  for (const [d, device] of family.devices.entries()) {
    const held = await deviceRows(device)
    if (JSON.stringify(sorted(held)) !== JSON.stringify(sorted(server))) return `device ${d} does not hold the server's rows: ${firstDifference(held, server)}`
    const queued = (await device.use().store.readOutbox()).length
    if (queued > 0) return `device ${d} still has ${queued} queued operations`
  }
  const completions = Object.values(server.lesson_completion ?? {})
  const byLesson = new Map<string, number>()
  for (const c of completions) byLesson.set(String(c.lesson_id), (byLesson.get(String(c.lesson_id)) ?? 0) + 1)
  for (const [lesson, count] of byLesson) if (count > 1) return `lesson ${lesson} is named by ${count} completions`
  const weeks = new Map<string, number>()
  for (const p of Object.values(server.week_plan ?? {})) {
    if (p.status !== 'active') continue
    const key = `${String(p.child_id)} ${String(p.week_start_date)}`
    weeks.set(key, (weeks.get(key) ?? 0) + 1)
  }
  for (const [week, count] of weeks) if (count > 1) return `week ${week} has ${count} active plans`
  const rewards = new Map<string, number>()
  for (const r of Object.values(server.points_ledger ?? {})) {
    if (r.entry_type === 'promise_reward') rewards.set(String(r.source_id), (rewards.get(String(r.source_id)) ?? 0) + 1)
  }
  for (const [promise, count] of rewards) if (count > 1) return `${promise} is rewarded by ${count} rows`
  for (const childId of family.childIds) {
    const expected = balanceOn(server, childId)
    for (const [d, device] of family.devices.entries()) {
      const balance = (await device.use().repo.getPoints(childId)).balance
      if (balance !== expected) return `device ${d} shows a balance of ${balance} for child ${childId}, the server's rows give ${expected}`
    }
  }
  return null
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

/** Starts a server of its own (fresh data) for one replay; the sign-in limits per address start afresh with it. */
export type ServerFactory = () => Promise<RealServer>

/** Replays a history on a fresh server and account; answers what broke, or null. */
export async function replay(newServer: ServerFactory, tag: string, steps: readonly Step[]): Promise<string | null> {
  const server = await newServer()
  window.__TARNOVELI_API_BASE__ = server.apiBase
  const family = await openFamily(server, tag)
  try {
    for (const step of steps) await runStep(family, step)
    return await brokenPromise(family)
  } finally {
    for (const device of family.devices) device.use().sync.stopSyncLoop()
    offlineDevices = new Set()
    killOnPush = null
    await server.stop()
  }
}

export interface Outcome {
  seed: number
  broken: string | null
  /** The shortest history found that still breaks (only when broken). */
  history?: Step[]
}

/** Runs one seed; a failing one is cut down, one step at a time, to a history that still fails. */
export async function simulate(newServer: ServerFactory, seed: number, length: number, maxReplays = 40): Promise<Outcome> {
  const steps = historyOf(seed, length)
  const broken = await replay(newServer, `s${seed}`, steps)
  if (!broken) return { seed, broken: null }
  let shortest = steps
  let replays = 0
  for (let i = shortest.length - 1; i >= 0 && replays < maxReplays; i--) {
    const candidate = [...shortest.slice(0, i), ...shortest.slice(i + 1)]
    replays++
    if (await replay(newServer, `s${seed}cut`, candidate)) shortest = candidate
  }
  return { seed, broken, history: shortest }
}

export const describeOutcome = (outcome: Outcome) =>
  outcome.broken === null
    ? `seed ${outcome.seed}: the family's data is whole`
    : `seed ${outcome.seed} breaks: ${outcome.broken}\nshortest failing history (${outcome.history!.length} steps):\n${outcome.history!.map((s) => `  ${JSON.stringify(s)}`).join('\n')}`
