// The steps a simulated history is drawn from, one row of `stepKinds` each: how often it is drawn,
// what it draws from the seed, and what it does to the family. A new case of the simulation is a new
// row (and its member of `Step`).
import { addDays, isoWeek, mondayOfWeekParam } from '@/core/dates'
import type { LessonView } from '@/core/data/repo'
import { readImportFile } from '@/core/week/timetableFile'
import { seeded } from '../../seeded'
import { isOffline, intercept, setOffline } from './network'
import { CHILDREN, COURSES, DEVICES, knowToken, PASSWORD, promiseOf, serverWroteThisWeek, thisWeek, type Family } from './world'
import type { Page } from '../devices'
import { writeAsAnOlderVersion } from '../../olderVersion'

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
  | { kind: 'heldAnswer'; device: number; child: number; other: number }
  | { kind: 'restore'; device: number; pending: number; refused: boolean }
  | { kind: 'refused'; device: number; child: number; discard: boolean }
  | { kind: 'keepWeek'; device: number; child: number }
  | { kind: 'pref'; device: number; setting: number; value: number }
  | { kind: 'overLimit'; device: number; child: number; path: number }
  | { kind: 'otherTab'; device: number; child: number; signsIn: boolean }
  | { kind: 'signOutMidDownload'; device: number; otherTab: boolean }

type Rnd = ReturnType<typeof seeded>
type Of<K extends Step['kind']> = Extract<Step, { kind: K }>

interface StepKind<K extends Step['kind']> {
  /** How often the step is drawn, against the other rows' weights. */
  weight: number
  /** The step's own fields, drawn after its device and child. */
  draw(rnd: Rnd, device: number, child: number): Of<K>
  run(family: Family, step: Of<K>): Promise<void>
}

/** A refusal of the repository (not enough points, a lesson gone meanwhile) is part of the history. */
function refusedLocally(error: unknown): void {
  if (!(error && typeof error === 'object' && 'code' in error && 'status' in error)) throw error
}

/** The settings the pref steps change, each with the value a draw gives it. */
const PREFS: [string, (n: number) => unknown][] = [
  ['crown_day_points', (n) => n % 10000],
  ['crown_week_points', (n) => n % 10000],
  ['crown_target_rate', (n) => 50 + (n % 51)],
  ['remind_leads_minutes', (n) => [n % 121]],
  ['theme_id', (n) => ['morning', 'starlight', 'forest', 'sea_salt'][n % 4]],
  ['color_mode', (n) => ['light', 'dark', 'system'][n % 3]],
]

/** A shown lesson as a save's input: an inherited one has no id. */
const lessonInputOf = ({ id, course_id, course_name, week_day, start_time, end_time, duration_minutes, points }: LessonView) => ({
  ...(id ? { id } : {}),
  course_id,
  course_name,
  week_day,
  start_time,
  end_time,
  duration_minutes,
  points,
})

const deviceOf = (family: Family, step: Step) => family.devices[step.device]!.use()
const childOf = (family: Family, step: { child: number }) => family.childIds[step.child]!

/** A promise and its resolve, for what a step holds back. */
function gate() {
  let open!: () => void
  const closed = new Promise<void>((resolve) => (open = resolve))
  return { closed, open }
}

/** The server's refusal of a request, as its envelope comes. */
const refusal = (status: number, code: number, message: string) =>
  new Response(JSON.stringify({ code, message, data: null }), { status, headers: { 'Content-Type': 'application/json' } })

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

const LONG_NAME = '超长的课程名'.repeat(8)

/** The write paths a row past a field's limit can come by: a saved week, a timetable file, the AI form. */
const OVER_LIMIT_PATHS: ((family: Family, step: Of<'overLimit'>) => Promise<void>)[] = [
  async (family, step) => {
    const lesson = { course_name: LONG_NAME, week_day: 6, start_time: '08:00', end_time: '08:45', duration_minutes: 45, points: 2.5 }
    await deviceOf(family, step)
      .repo.putWeekPlan(childOf(family, step), thisWeek(), { lessons: [lesson] })
      .catch(refusedLocally)
  },
  async (family, step) => {
    const file = JSON.stringify({
      kind: 'schedule-export',
      lessons: [
        { course_name: LONG_NAME, week_day: 6, start_time: '08:00', end_time: '08:45', points: 2 },
        { course_name: '书法', week_day: 6, start_time: '09:00', end_time: '09:02', points: 2 },
        { course_name: '书法', week_day: 7, start_time: '06:00', end_time: '23:59', points: 99999 },
        { course_name: '书法', week_day: 7, start_time: '08:00', end_time: '08:40', points: 3 },
      ],
    })
    const read = readImportFile(file, [])
    if ('error' in read) return
    await deviceOf(family, step).repo.putWeekPlan(childOf(family, step), thisWeek(), { lessons: read.lessons }).catch(refusedLocally)
  },
  async (family, step) => {
    if (isOffline(step.device)) return
    const form = { ...aiForm(childOf(family, step), 1), courses: [{ name: LONG_NAME, weekly_count: 1, duration_minutes: 30, priority: 3 }] }
    const device = deviceOf(family, step)
    const job = await device.api.post<{ id: string; status: string }>('/ai/schedule-jobs', form).catch(refusedLocally)
    if (job?.status !== 'ready') return
    serverWroteThisWeek(family, childOf(family, step))
    await device.api.post(`/ai/schedule-jobs/${job.id}/apply`).catch(refusedLocally)
  },
]

/** The live rows of a page's local store, by `store/id`. */
async function liveRowsIn(page: Page): Promise<string[]> {
  const found: string[] = []
  for (const store of page.store.entityStores) {
    for (const row of await page.store.listLocal<{ id: string }>(store)) found.push(`${store}/${row.id}`)
  }
  return found
}

/** The device's second tab signs the other family's account in (registering it the first time). */
async function otherAccountSignsIn(family: Family, step: { device: number }, tab: Page): Promise<void> {
  const device = family.devices[step.device]!.use()
  if (family.other.registered) await device.signIn(family.other.username, PASSWORD, tab)
  else await device.register(family.server, family.other.username, PASSWORD, undefined, tab)
  await tab.repo.initLocalSession()
  await tab.sync.syncEngine.stopAndWait()
  // what the other account holds once it is downloaded is its own (the first time: a new account's)
  if (!family.other.registered) for (const key of await liveRowsIn(tab)) family.other.own.add(key)
  family.other.registered = true
}

/**
 * The device's second tab signs the family's account in again, and the first tab, left open under
 * a user that is gone, is reloaded (as it reloads itself when it hears of the change).
 */
async function backToTheFamily(family: Family, step: { device: number }): Promise<void> {
  const device = family.devices[step.device]!.use()
  const tab = await device.tab()
  tab.session.clear()
  await device.signIn(family.username, PASSWORD, tab)
  await tab.repo.initLocalSession()
  await device.restart()
  knowToken(family, step.device)
  await device.repo.initLocalSession()
  await device.stopLoop()
}

export const stepKinds: { [K in Step['kind']]: StepKind<K> } = {
  tick: {
    weight: 10,
    draw: (rnd, device, child) => ({ kind: 'tick', device, child, slot: rnd.int(4) }),
    async run(family, step) {
      const device = deviceOf(family, step)
      const child = childOf(family, step)
      const view = await device.repo.getWeekPlan(child, thisWeek())
      const lesson = view.lessons[step.slot % Math.max(1, view.lessons.length)]
      if (!lesson) return
      if (lesson.id) await device.repo.toggleLesson(lesson.id, lesson.completed).catch(refusedLocally)
      else await device.repo.toggleLessonByKey(child, thisWeek(), lesson, lesson.completed).catch(refusedLocally)
    },
  },
  save: {
    weight: 2,
    draw: (rnd, device, child) => ({ kind: 'save', device, child, weeksBack: rnd.pick([0, 1, 2]), lessons: rnd.int(4) + 1, seed: rnd.int(1e9) }),
    async run(family, step) {
      const device = deviceOf(family, step)
      const child = childOf(family, step)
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
      const lessons = [...kept.map(lessonInputOf), ...added]
      await device.repo.putWeekPlan(child, week, { lessons }).catch(refusedLocally)
    },
  },
  adjust: {
    weight: 2,
    draw: (rnd, device, child) => ({ kind: 'adjust', device, child, delta: rnd.int(21) - 5 }),
    run: (family, step) =>
      deviceOf(family, step)
        .repo.adjustPoints(childOf(family, step), { delta: step.delta, note: '模拟' })
        .then(() => {}, refusedLocally),
  },
  redeem: {
    weight: 1,
    draw: (rnd, device, child) => ({ kind: 'redeem', device, child, points: rnd.int(10) + 1 }),
    run: (family, step) =>
      deviceOf(family, step)
        .repo.redeemPoints(childOf(family, step), { points: step.points })
        .then(() => {}, refusedLocally),
  },
  offline: {
    weight: 2,
    draw: (rnd, device) => ({ kind: 'offline', device, offline: rnd.next() < 0.6 }),
    run: async (_, step) => setOffline(step.device, step.offline),
  },
  sync: {
    weight: 4,
    draw: (_, device) => ({ kind: 'sync', device }),
    run: (family, step) =>
      deviceOf(family, step)
        .syncTurn()
        .then(() => {}),
  },
  settle: {
    weight: 2,
    draw: (_, device) => ({ kind: 'settle', device }),
    // not a drop: an offline device's push fails, and the next sync turn sends it again
    run: (family, step) =>
      deviceOf(family, step)
        .pushOnce()
        .catch(() => {}),
  },
  promise: {
    weight: 1,
    draw: (rnd, device, child) => ({ kind: 'promise', device, child, points: rnd.int(30) + 1 }),
    run: (family, step) =>
      deviceOf(family, step)
        .repo.createPromise(childOf(family, step), promiseOf(step.points))
        .then(() => {}),
  },
  claim: {
    weight: 2,
    draw: (rnd, device, child) => ({ kind: 'claim', device, child, slot: rnd.int(3) }),
    async run(family, step) {
      const device = deviceOf(family, step)
      const active = await device.repo.listPromises(childOf(family, step), 'active')
      const promise = active[step.slot % Math.max(1, active.length)]
      if (promise) await device.repo.claimPromise(promise.id).catch(refusedLocally)
    },
  },
  restart: {
    weight: 1,
    draw: (_, device) => ({ kind: 'restart', device }),
    async run(family, step) {
      const device = deviceOf(family, step)
      await device.restart()
      await device.repo.initLocalSession()
      await device.stopLoop()
    },
  },
  kill: {
    weight: 1,
    draw: (_, device) => ({ kind: 'kill', device }),
    async run(family, step) {
      if (isOffline(step.device)) return
      const device = deviceOf(family, step)
      // The next push of this device is committed and answered, but the answer dies with the server
      // (SIGKILL), which is started again on its data; the other devices' requests meanwhile meet a
      // server that is gone.
      let restarted: Promise<void> | null = null
      const release = intercept((request, send) => {
        if (restarted || request.device !== step.device || request.path !== '/sync/push') return null
        restarted = (async () => {
          try {
            await (await send()).arrayBuffer()
          } finally {
            await family.server.kill9AndRestart()
            window.__TARNOVELI_API_BASE__ = family.server.apiBase
          }
        })()
        // not a drop: the answer is lost on purpose
        return restarted.catch(() => {}).then(() => Promise.reject(new TypeError('Failed to fetch')))
      })
      try {
        // a write of its own, so that there is something to send
        await device.repo.adjustPoints(family.childIds[0]!, { delta: 1, note: '模拟' })
        // not a drop: the push's answer dies with the server
        await device.pushOnce().catch(() => {})
        await restarted
      } finally {
        release()
      }
    },
  },
  market: {
    weight: 1,
    draw: (_, device, child) => ({ kind: 'market', device, child }),
    async run(family, step) {
      // as the market page: redeem, put the share into the child's week, download everything again
      if (isOffline(step.device)) return
      const device = deviceOf(family, step)
      const redeemed = await device.api.post<{ redemption_id: string }>('/schedule-market/redeem', { share_code: family.shareCode })
      serverWroteThisWeek(family, childOf(family, step))
      await device.api
        .post(`/schedule-market/redemptions/${redeemed.redemption_id}/link-plan`, {
          child_id: childOf(family, step),
          child_name: CHILDREN[step.child],
          grade: null,
        })
        .catch(refusedLocally)
      await device.downloadAgain()
    },
  },
  keepWeek: {
    weight: 2,
    draw: (_, device, child) => ({ kind: 'keepWeek', device, child }),
    // the week saved as it is shown, inherited lessons and all (a parent pressing save unchanged)
    async run(family, step) {
      const device = deviceOf(family, step)
      const child = childOf(family, step)
      const shown = await device.repo.getWeekPlan(child, thisWeek())
      await device.repo.putWeekPlan(child, thisWeek(), { lessons: shown.lessons.map(lessonInputOf) }).catch(refusedLocally)
    },
  },
  pref: {
    weight: 2,
    draw: (rnd, device) => ({ kind: 'pref', device, setting: rnd.int(PREFS.length), value: rnd.int(1e6) }),
    async run(family, step) {
      const [setting, valueOf] = PREFS[step.setting]!
      const value = valueOf(step.value)
      ;(family.prefsSet[setting] ??= []).push(value)
      await deviceOf(family, step).repo.putPrefs({ [setting]: value })
    },
  },
  overLimit: {
    weight: 1,
    draw: (rnd, device, child) => ({ kind: 'overLimit', device, child, path: rnd.int(OVER_LIMIT_PATHS.length) }),
    // a row past a field's limit tried by one of the write paths: none may leave it in an outbox
    run: (family, step) => OVER_LIMIT_PATHS[step.path]!(family, step),
  },
  otherTab: {
    weight: 1,
    draw: (rnd, device, child) => ({ kind: 'otherTab', device, child, signsIn: rnd.next() < 0.6 }),
    async run(family, step) {
      if (isOffline(step.device)) return
      const device = deviceOf(family, step)
      const child = childOf(family, step)
      // a change of this tab still pending when the other tab changes the user
      setOffline(step.device, true)
      const pending = await device.repo.adjustPoints(child, { delta: 1, note: '模拟' }).catch(refusedLocally)
      // its background push has met the cut
      await device.stopLoop()
      setOffline(step.device, false)
      const tab = await device.tab()
      await tab.sync.syncEngine.stopAndWait()
      // The other tab signs out (as an expired session does): the pending change stays for the
      // family. Another family's sign-in there empties the store first, as every sign-in of another
      // user does: what was not sent yet is not the other family's.
      tab.session.clear()
      if (step.signsIn) await otherAccountSignsIn(family, step, tab)
      else if (pending) family.kept.add(`points_ledger/${pending.entry.id}`)
      // the first tab, never reloaded, goes on: nothing it writes or sends may reach the other account
      await device.repo.adjustPoints(child, { delta: 2, note: '模拟' }).catch(refusedLocally)
      await device.repo.createChild({ name: '第一个标签页的孩子' }).catch(refusedLocally)
      await device.pushOnce().catch(refusedLocally)
      await device.syncTurn()
      if (step.signsIn) {
        const strays = (await liveRowsIn(tab)).filter((key) => !family.other.own.has(key))
        family.mixed.push(...strays.map((key) => `${key} in the other account's store`))
      }
      await backToTheFamily(family, step)
    },
  },
  signOutMidDownload: {
    weight: 1,
    draw: (rnd, device) => ({ kind: 'signOutMidDownload', device, otherTab: rnd.next() < 0.5 }),
    async run(family, step) {
      if (isOffline(step.device)) return
      const device = deviceOf(family, step)
      const tab = step.otherTab ? await device.tab() : null
      // the download's answer is held until this tab or the other has signed out
      const held = holdNextAnswer(step.device, '/sync/bootstrap')
      try {
        device.use()
        // not a drop: the download of a session that has gone fails, and nothing of it is stored
        const downloading = device.downloadAgain().catch(() => {})
        await held.reached()
        if (tab) tab.session.clear()
        else device.session.clear()
        held.release()
        await downloading
      } finally {
        held.release()
      }
      if (tab) {
        await backToTheFamily(family, step)
        return
      }
      await device.signIn(family.username, PASSWORD)
      knowToken(family, step.device)
      await device.repo.initLocalSession()
      await device.stopLoop()
    },
  },
  ai: {
    weight: 1,
    draw: (rnd, device, child) => ({ kind: 'ai', device, child, seed: rnd.int(1e9) }),
    async run(family, step) {
      if (isOffline(step.device)) return
      const device = deviceOf(family, step)
      const form = aiForm(childOf(family, step), step.seed)
      if (form.courses.length === 0) return
      const job = await device.api.post<{ id: string; status: string }>('/ai/schedule-jobs', form).catch(refusedLocally)
      if (job?.status !== 'ready') return
      serverWroteThisWeek(family, childOf(family, step))
      await device.api.post(`/ai/schedule-jobs/${job.id}/apply`).catch(refusedLocally)
    },
  },
  heldAnswer: {
    weight: 1,
    draw: (rnd, device, child) => ({ kind: 'heldAnswer', device, child, other: (device + 1 + rnd.int(DEVICES - 1)) % DEVICES }),
    async run(family, step) {
      if (isOffline(step.device) || isOffline(step.other)) return
      const device = deviceOf(family, step)
      const child = childOf(family, step)
      const tab = await device.tab()
      // The device's next push is applied by the server, and its answer held back while another device
      // writes the same row and a second tab of the device pulls past that newer change.
      const held = holdNextAnswer(step.device, '/sync/push')
      try {
        await device.repo.updateChild(child, { name: `${CHILDREN[step.child]}${step.device}` })
        await held.reached()
        const other = family.devices[step.other]!.use()
        await other.repo.updateChild(child, { name: `${CHILDREN[step.child]}${step.other}` })
        await other.flush().catch(refusedLocally)
        device.use()
        await tab.sync.syncEngine.pull()
      } finally {
        held.release()
        await device.stopLoop()
      }
    },
  },
  restore: {
    weight: 1,
    draw: (rnd, device) => ({ kind: 'restore', device, pending: rnd.pick([3, 210]), refused: rnd.next() < 0.4 }),
    async run(family, step) {
      if (isOffline(step.device)) return
      const device = deviceOf(family, step)
      const file = await blobText(await device.backup.exportBackup())
      // changes made offline after the backup: none of them may be lost by putting the backup back
      setOffline(step.device, true)
      const ids = Array.from({ length: step.pending }, (_, i) => `restore-${family.kept.size}-${i}`)
      await device.store.applyLocalChanges(ids.map((id) => ({ store: 'course_category' as const, row: { id, name: '备份后新建', sort_no: 0 } })))
      for (const id of ids) family.kept.add(`course_category/${id}`)
      setOffline(step.device, false)
      const release = step.refused
        ? intercept((request) =>
            request.device === step.device && request.path === '/sync/push' ? Promise.resolve(refusal(429, 42900, '操作过于频繁，请稍后再试')) : null,
          )
        : () => {}
      try {
        await device.backup.importBackup(file).catch(refusedLocally)
      } finally {
        release()
        // the restore starts the page's loop again; the history drives its turns itself
        await device.stopLoop()
      }
    },
  },
  refused: {
    weight: 1,
    draw: (rnd, device, child) => ({ kind: 'refused', device, child, discard: rnd.next() < 0.5 }),
    async run(family, step) {
      if (isOffline(step.device)) return
      const device = deviceOf(family, step)
      // a row the server refuses (a name over its limit, as an older version let an import bring it),
      // then a change behind it that must still go
      await writeAsAnOlderVersion(device.store, 'child', { id: `refused-${step.device}`, name: '名'.repeat(45), status: 'active', sort_no: 9 })
      await device.repo.adjustPoints(childOf(family, step), { delta: 1, note: '模拟' })
      await device.flush().catch(refusedLocally)
      // the family gives the refused change up on the account page, now or once everyone synced
      if (step.discard) for (const op of await device.sync.syncEngine.refused()) await device.sync.syncEngine.discard(op.key)
      else family.toDiscard.add(step.device)
    },
  },
}

/** jsdom's Blob has no text(). */
function blobText(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(reader.error ?? new Error('the backup could not be read'))
    reader.readAsText(blob)
  })
}

/**
 * Lets the device's next request to `path` reach the server and holds its answer back until
 * `release`, which also lets the device's later requests pass.
 */
function holdNextAnswer(device: number, path: string) {
  const answer = gate()
  let sent: Promise<Response> | null = null
  const stopHolding = intercept((request, send) => {
    if (sent || request.device !== device || request.path !== path) return null
    sent = send()
    return sent.then(async (response) => {
      await answer.closed
      return response
    })
  })
  return {
    /** Until the request has reached the server (at most a few seconds). */
    async reached(): Promise<void> {
      for (let i = 0; i < 500 && !sent; i++) await new Promise((resolve) => setTimeout(resolve, 10))
      await sent
    },
    release(): void {
      answer.open()
      stopHolding()
    },
  }
}

const kinds = Object.keys(stepKinds) as Step['kind'][]
const totalWeight = kinds.reduce((sum, kind) => sum + stepKinds[kind].weight, 0)

/** A history of `length` steps drawn from the seed. */
export function historyOf(seed: number, length: number, devices: number, children: number): Step[] {
  const rnd = seeded(seed)
  const steps: Step[] = []
  for (let i = 0; i < length; i++) {
    const device = rnd.int(devices)
    const child = rnd.int(children)
    let roll = rnd.int(totalWeight)
    const kind = kinds.find((k) => (roll -= stepKinds[k].weight) < 0)!
    steps.push(stepKinds[kind].draw(rnd, device, child))
  }
  return steps
}

export function runStep(family: Family, step: Step): Promise<void> {
  return (stepKinds[step.kind] as StepKind<typeof step.kind>).run(family, step as never)
}
