// @vitest-environment jsdom
// Only the changes of the reminder plan cross to the shell, and the shell must end up holding what
// the whole plan would have given it. The bridge talks here to the shell's own notification commands
// (tarnoveli-notify-replay, the shell's dispatch without a window); a second copy of them gets every
// plan whole. Over random sequences of plans, with time passing, page reloads, shell restarts and
// cancels, both must hold the same plan and schedule the same notices.
import { spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ReminderPlanItem, ScheduledNotice } from '@/core/shell/notify'
import { planNotices } from '@/core/shell/notify/plan'
import { seeded } from '../seeded'

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..')
const replayBinary = path.join(process.env.TARNOVELI_BIN || path.join(repoRoot, 'build/bin'), 'tarnoveli-notify-replay')
/** Without TARNOVELI_BIN (a plain `vitest run` before any build) there is no shell to talk to. */
const shellAvailable = Boolean(process.env.TARNOVELI_BIN) || existsSync(replayBinary)

interface Answer {
  ok: boolean
  payload: unknown
}
interface Held {
  revision: string
  notices: ScheduledNotice[]
  scheduled: Record<string, string>
}

/** One shell's notification commands, a line a call. */
function startShell() {
  const child = spawn(replayBinary, [], { stdio: ['pipe', 'pipe', 'inherit'] })
  const waiting: { resolve: (answer: Answer) => void; reject: (error: Error) => void }[] = []
  createInterface({ input: child.stdout! }).on('line', (line) => waiting.shift()?.resolve(JSON.parse(line) as Answer))
  child.once('exit', (code) => waiting.splice(0).forEach((w) => w.reject(new Error(`the shell's commands ended with ${code}`))))
  const ask = (message: object) =>
    new Promise<Answer>((resolve, reject) => {
      waiting.push({ resolve, reject })
      child.stdin!.write(`${JSON.stringify(message)}\n`)
    })
  return {
    ask,
    async call(cmd: string, args: object = {}) {
      const answer = await ask({ cmd, args })
      if (!answer.ok) throw new Error(String(answer.payload))
      return answer.payload
    },
    held: async () => (await ask({ held: true })).payload as Held,
    stop: () => child.kill(),
  }
}
type Shell = ReturnType<typeof startShell>

const shells: Shell[] = []
afterEach(() => {
  shells.splice(0).forEach((shell) => shell.stop())
  vi.useRealTimers()
  delete window.__TARNOVELI_INTERNALS__
  delete window.__TARNOVELI__
})

const byKey = (notices: ScheduledNotice[]) => [...notices].sort((a, b) => (a.notificationKey < b.notificationKey ? -1 : 1))

/** The page's view of the shell: every call goes to `current()`, recorded. */
function connect(current: () => Shell, calls: { cmd: string; args: Record<string, unknown> }[]) {
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args })
    return current().call(cmd, args)
  }
  window.__TARNOVELI_INTERNALS__ = { invoke } as never
  window.__TARNOVELI__ = { core: { invoke }, event: { listen: async () => () => {} } } as never
}

const COURSES = ['数学', '语文', '英语·听力', '钢琴 & 乐理', '<b>美术</b>']
const CHILDREN = ['小明', '小红']
const LEADS = [0, 5, 10, 30, -3, undefined]

function randomItems(random: ReturnType<typeof seeded>, now: number, before: ReminderPlanItem[], nextKey: () => string): ReminderPlanItem[] {
  const fresh = (key: string): ReminderPlanItem => {
    // Some lessons already began, a few lie beyond the 14 days.
    const start = now + (random.int(15 * 24 * 60) - 60) * 60_000
    const at = new Date(start)
    const lead = random.pick(LEADS)
    const item: ReminderPlanItem = {
      notification_key: key,
      child_name: random.pick(CHILDREN),
      course_name: random.pick(COURSES),
      lesson_id: `L${random.int(40)}`,
      child_id: `C${random.int(3)}`,
      lesson_date: at.toISOString().slice(0, 10),
      start_time: at.toISOString().slice(11, 16),
      start_at: at.toISOString(),
    }
    if (lead !== undefined) item.lead_minutes = lead
    return item
  }
  if (random.int(15) === 0) return []
  const items: ReminderPlanItem[] = []
  for (const item of before) {
    const roll = random.int(20)
    if (roll < 2) continue // gone
    if (roll < 4)
      items.push(fresh(item.notification_key)) // changed under its key
    else if (roll < 5) items.push({ ...item, course_name: random.pick(COURSES) })
    else if (roll < 6)
      items.push({ ...item, lesson_date: '2031-01-01' }) // a field outside the fingerprint
    else items.push(item)
  }
  for (let n = random.int(random.int(8) === 0 ? 120 : 6); n > 0; n--) items.push(fresh(nextKey()))
  if (items.length && random.int(6) === 0) items.push(fresh(random.pick(items).notification_key)) // a repeated key
  return items
}

describe.skipIf(!shellAvailable)('the plan crosses to the shell as its changes', () => {
  it.each([1, 2, 3, 4])(
    'holds what the whole plan gives, seed %i',
    async (seed) => {
      const random = seeded(seed)
      vi.useFakeTimers({ toFake: ['Date'] })
      let now = new Date(2026, 11, 17, 7, 0).getTime()
      vi.setSystemTime(now)
      let shell = startShell()
      const whole = startShell()
      shells.push(shell, whole)
      const calls: { cmd: string; args: Record<string, unknown> }[] = []
      connect(() => shell, calls)
      vi.resetModules() // a page of its own
      let bridge = await import('@/core/shell/notify')
      let keys = 0
      let items: ReminderPlanItem[] = []
      const clock = async () => {
        vi.setSystemTime(now)
        await Promise.all([shell.ask({ now }), whole.ask({ now })])
      }
      await clock()

      for (let step = 0; step < 60; step++) {
        const event = random.int(20)
        if (event === 0) {
          // The page is loaded again: it knows nothing of what the shell holds.
          vi.resetModules()
          bridge = await import('@/core/shell/notify')
        } else if (event === 1) {
          // The shell starts again (its page would too; here only the shell forgets).
          shell.stop()
          shell = startShell()
          shells.push(shell)
          await clock()
        } else if (event === 2) {
          // The session ends or passes to another user.
          await bridge.cancelAll()
          await whole.call('notify_cancel_all')
        }
        const unchanged = event > 2 && random.int(4) === 0
        if (!unchanged) {
          now += random.int(4) === 0 ? 0 : random.int(180) * 60_000
          await clock()
          items = randomItems(random, now, items, () => `k${keys++}`)
        }
        calls.length = 0
        await bridge.scheduleNotifications(items)
        const plan = planNotices(items, now)
        await whole.call('notify_schedule', { items: plan })

        const [held, wholeHeld] = await Promise.all([shell.held(), whole.held()])
        const where = `seed ${seed}, step ${step}`
        expect(byKey(held.notices), where).toEqual(byKey(plan))
        expect(held.scheduled, where).toEqual(wholeHeld.scheduled)
        expect(held.notices, where).toEqual(wholeHeld.notices)
        if (unchanged && step > 0) {
          // An unchanged plan sends nothing but the revisions.
          expect(
            calls.map((c) => c.cmd),
            where,
          ).toEqual(['notify_schedule_changes'])
          expect([calls[0]!.args.changed, calls[0]!.args.removed], where).toEqual([[], []])
        }
      }
    },
    60_000,
  )
})
