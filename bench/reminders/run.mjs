// Reminder benchmark, baselines measured in the same run:
// - GET /reminders of an account with three years of weekly plans (20 lessons a week, most of them
//   done) against an account with one week, timed alternately on the real server (SQLite);
// - the shell's own memory (PSS) with 2,000 notices waiting on its timer thread,
//   against the same shell with none, under Xvfb.
//
//   node bench/reminders/run.mjs <build-dir>
import { spawn } from 'node:child_process'
import { randomUUID } from 'node:crypto'
import { createInterface } from 'node:readline'
import { readFileSync, readdirSync } from 'node:fs'
import path from 'node:path'

const buildDir = path.resolve(process.argv[2] || 'build')
process.env.TARNOVELI_BIN = path.join(buildDir, 'bin')
const { startServer } = await import('../../e2e/lib/harness.mjs')
const { apiCall, registerByApi } = await import('../../e2e/lib/journeys.mjs')
const { runShell } = await import('../../e2e/lib/shell-harness.mjs')

const iso = (t) => t.toISOString().slice(0, 10)
function mondayOf(date) {
  const d = new Date(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()))
  return new Date(d.getTime() - ((d.getUTCDay() + 6) % 7) * 86_400_000)
}

/** Operations for `weeks` weekly plans ending with the current week. */
function familyOps(weeks) {
  const op = (entity_type, payload) => ({
    op_id: randomUUID(),
    entity_type,
    entity_id: payload.id,
    action: 'create',
    payload,
    base_revision: null,
    client_ts: new Date().toISOString(),
  })
  const child = { id: randomUUID(), name: '小明', sort_no: 0, status: 'active', salutation_preference: 'auto' }
  const ops = [op('child', child)]
  const thisMonday = mondayOf(new Date())
  for (let w = weeks - 1; w >= 0; w--) {
    const monday = new Date(thisMonday.getTime() - w * 7 * 86_400_000)
    const plan = { id: randomUUID(), child_id: child.id, week_start_date: iso(monday), status: 'active' }
    ops.push(op('week_plan', plan))
    for (let day = 1; day <= 5; day++) {
      for (let slot = 0; slot < 4; slot++) {
        const start = `${String(15 + slot).padStart(2, '0')}:00`
        const lesson = {
          id: randomUUID(),
          week_plan_id: plan.id,
          child_id: child.id,
          lesson_date: iso(new Date(monday.getTime() + (day - 1) * 86_400_000)),
          week_day: day,
          course_id: null,
          course_name: `课程${slot}`,
          start_time: start,
          end_time: `${String(15 + slot).padStart(2, '0')}:45`,
          duration_minutes: 45,
          points: 2,
        }
        ops.push(op('lesson', lesson))
        if (w > 0) ops.push(op('lesson_completion', { id: randomUUID(), lesson_id: lesson.id, completed_at: `${lesson.lesson_date}T16:00:00` }))
      }
    }
  }
  return ops
}

async function account(server, name, weeks) {
  const registered = await registerByApi(server, { name, email: `${name}@example.com`, password: 'bench-pass-1', phone: '13800000000' })
  const ops = familyOps(weeks)
  for (let i = 0; i < ops.length; i += 200) {
    await apiCall(server, 'POST', '/sync/push', { device_id: 'bench', operations: ops.slice(i, i + 200) }, registered.access_token)
  }
  return { token: registered.access_token, rows: ops.length }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

/** A fresh database on a throwaway PostgreSQL cluster, kept until `stop()`. */
async function postgresDatabase() {
  const cluster = spawn(path.join(buildDir, 'bin/bench_pg_cluster'), ['1'], { stdio: ['pipe', 'pipe', 'inherit'] })
  const [url] = await Promise.race([
    createInterface({ input: cluster.stdout })
      [Symbol.asyncIterator]()
      .next()
      .then((line) => [line.value]),
    new Promise((_, reject) => cluster.once('exit', (code) => reject(new Error(`bench_pg_cluster exited with ${code}`)))),
  ])
  return {
    url,
    stop: () => new Promise((resolve) => (cluster.exitCode !== null ? resolve() : (cluster.once('exit', resolve), cluster.stdin.end()))),
  }
}

async function remindersBench(database) {
  const pg = database === 'PostgreSQL' ? await postgresDatabase() : null
  const server = await startServer(pg ? { args: ['--database', pg.url] } : {})
  try {
    const small = await account(server, 'one_week', 1)
    const large = await account(server, 'three_years', 156)
    const time = async (token) => {
      const start = performance.now()
      const list = await apiCall(server, 'GET', '/reminders', undefined, token)
      if (!Array.isArray(list) || list.length === 0) throw new Error('no reminders')
      return performance.now() - start
    }
    for (let i = 0; i < 3; i++) await Promise.all([time(small.token), time(large.token)])
    const smallMs = []
    const largeMs = []
    for (let i = 0; i < 25; i++) {
      smallMs.push(await time(small.token))
      largeMs.push(await time(large.token))
    }
    const s = median(smallMs)
    const l = median(largeMs)
    console.log(`GET /reminders, ${database}: one week (${small.rows} rows) ${s.toFixed(1)} ms, three years (${large.rows} rows) ${l.toFixed(1)} ms`)
    console.log(`  ratio three years / one week: ${(l / s).toFixed(2)}x (goal: within 2x)`)
  } finally {
    await server.stop()
    await pg?.stop()
  }
}

function children(pid) {
  const out = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(entry))
    } catch {
      // the process ended while its entry was read
    }
  }
  return out
}
function shellPss(wrapperPid) {
  const shell = children(wrapperPid).find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'tarnoveli-test-'
    } catch {
      return false
    }
  })
  const m = shell && readFileSync(`/proc/${shell}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)
  return m ? Number(m[1]) : 0
}

async function shellMemory(count) {
  // Signed out, so the web UI itself schedules nothing; the notices all lie hours ahead.
  const script = `
;(async () => {
  try {
    const items = []
    for (let i = 0; i < ${count}; i++)
      items.push({ notificationKey: 'bench-' + i, title: '小明 · 数学', body: '还有 10 分钟开始 · 数学',
        fireAtMs: Date.now() + 3_600_000 + i * 1000, fp: String(i) })
    const scheduled = ${count} ? await window.__TARNOVELI__.core.invoke('notify_schedule', { items }) : 0
    await new Promise((r) => setTimeout(r, 1500))
    report({ done: true, scheduled })
  } catch (e) {
    report({ done: true, failure: String(e) })
  }
})()`
  let pss = 0
  const run = await runShell({
    script,
    timeoutMs: 60000,
    screenshotName: null,
    beforeStop: ({ pid }) => {
      pss = shellPss(pid)
    },
  })
  if (!run.result || run.result.failure || run.result.scheduled !== count) throw new Error(JSON.stringify(run.result) + run.stderr)
  return pss
}

async function shellBench() {
  const none = []
  const many = []
  for (let i = 0; i < 3; i++) {
    none.push(await shellMemory(0))
    many.push(await shellMemory(2000))
  }
  const n = median(none)
  const m = median(many)
  console.log(`shell memory (PSS of the shell process): no notices ${n} KiB, 2,000 scheduled ${m} KiB`)
  console.log(`  ratio 2,000 / none: ${(m / n).toFixed(2)}x (goal: within 1.2x)`)
}

await remindersBench('SQLite')
await remindersBench('PostgreSQL')
await shellBench()
