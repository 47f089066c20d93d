// The reminder plan across the shell's bridge, in the real test shell under Xvfb. The page runs the
// web UI's own notification bridge (client/src/core/shell/notify, bundled here as it is in the UI)
// and re-sends plans in turns, each kind in a block whose first send (the one that changes the
// shell's plan) is not counted:
//   empty      an empty plan, the shell holding none (the baseline);
//   unchanged  the same 2,000 notices again: only their changes (none) cross;
//   whole      the same 2,000 notices sent whole, as the bridge did before.
// The page: from the planned notices handed to the bridge until its answer (planning them from the
// server's list is the same before and after, and is given on its own line). The window thread: the
// plan's message alone, from its post until the answer of a one-line command (`plugin:app|version`)
// posted right after it, which the window thread reads only once it has dealt with the plan. Ratios
// are against the empty plan of the same run.
//
//   node bench/bridge/run.mjs <build-dir> [rounds]
import { loadavg } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const buildDir = path.resolve(process.argv[2] || 'build')
const rounds = Number(process.argv[3] || 6)
const perBlock = 11
const NOTICES = 2000
process.env.TARNOVELI_BIN = path.join(buildDir, 'bin')
const { runShell } = await import('../../e2e/lib/shell-harness.mjs')

async function bridgeScript() {
  const requireFromClient = createRequire(path.join(repoRoot, 'client/package.json'))
  const { rolldown } = await import(requireFromClient.resolve('rolldown'))
  const notify = path.join(repoRoot, 'client/src/core/shell/notify')
  const bundle = await rolldown({
    input: 'bench-bridge-entry',
    resolve: { alias: { '@': path.join(repoRoot, 'client/src') } },
    plugins: [
      {
        name: 'entry',
        resolveId: (id) => (id === 'bench-bridge-entry' ? id : null),
        load: (id) =>
          id === 'bench-bridge-entry'
            ? `export * from ${JSON.stringify(path.join(notify, 'index.ts'))}\nexport { planNotices } from ${JSON.stringify(path.join(notify, 'plan.ts'))}`
            : null,
      },
    ],
  })
  const { output } = await bundle.generate({ format: 'iife', name: 'benchBridge' })
  return output[0].code
}

const pageScript = (bridge) => `${bridge}
;(async () => {
  try {
    const invoke = (cmd, args) => window.__TARNOVELI__.core.invoke(cmd, args)
    const start = Date.now() + 3_600_000
    const items = []
    for (let i = 0; i < ${NOTICES}; i++) {
      const at = new Date(start + i * 60_000)
      items.push({ notification_key: 'bench-' + i, child_name: '小明', course_name: '数学·思维训练',
        lesson_id: 'lesson-' + i, child_id: 'child-1', lesson_date: at.toISOString().slice(0, 10),
        start_time: at.toISOString().slice(11, 16), start_at: at.toISOString(), lead_minutes: 10 })
    }
    // Each send gets notices planned afresh, as a rebuild makes them from the server's list.
    const planned = (list) => benchBridge.planNotices(list, Date.now())
    const page = {
      empty: { list: [], send: (notices) => benchBridge.sendPlan(notices, Date.now()) },
      unchanged: { list: items, send: (notices) => benchBridge.sendPlan(notices, Date.now()) },
      whole: { list: items, send: (notices) => invoke('notify_schedule', { items: notices }) },
    }
    // The window thread's part alone: the messages as they cross, after the shell holds the plan.
    const changes = (revision) => ({ base: revision, revision, changed: [], removed: [] })
    const windowThread = {
      empty: { hold: () => invoke('notify_schedule', { items: [], revision: 'empty' }), send: () => invoke('notify_schedule_changes', changes('empty')) },
      unchanged: { hold: () => invoke('notify_schedule', { items: planned(items), revision: 'full' }), send: () => invoke('notify_schedule_changes', changes('full')) },
      whole: { hold: () => invoke('notify_schedule', { items: planned(items) }), send: (args) => invoke('notify_schedule', args) },
    }
    const samples = { page: { empty: [], unchanged: [], whole: [] }, window: { empty: [], unchanged: [], whole: [] }, planning: [] }
    for (let round = 0; round < ${rounds}; round++) {
      for (const kind of Object.keys(page)) {
        await page[kind].send(planned(page[kind].list))
        for (let i = 1; i < ${perBlock}; i++) {
          const notices = planned(page[kind].list)
          const t0 = performance.now()
          await page[kind].send(notices)
          samples.page[kind].push(performance.now() - t0)
        }
      }
      for (const kind of Object.keys(windowThread)) {
        await windowThread[kind].hold()
        for (let i = 1; i < ${perBlock}; i++) {
          const args = { items: planned(items) }
          const t0 = performance.now()
          const sent = windowThread[kind].send(args)
          const answered = invoke('plugin:app|version').then(() => performance.now() - t0)
          await sent
          samples.window[kind].push(await answered)
        }
      }
      const t0 = performance.now()
      planned(items)
      samples.planning.push(performance.now() - t0)
    }
    report({ done: true, samples })
  } catch (e) {
    report({ done: true, failure: String(e && e.stack || e) })
  }
})()`

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const run = await runShell({
  // Signed out (no server): the web UI itself schedules nothing meanwhile.
  args: ['--api-base=http://127.0.0.1:9/api/v1'],
  script: pageScript(await bridgeScript()),
  timeoutMs: 600000,
  screenshotName: null,
})
if (!run.result || run.result.failure) throw new Error(`${JSON.stringify(run.result)}\n${run.stderr}`)
const { samples } = run.result
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length
const ms = (x) => `${x.toFixed(2)} ms`
console.log(
  `bridge (${rounds} rounds of ${perBlock - 1} counted sends per kind; means, medians in brackets; WebKit's clock counts whole ms; load average at the end ${loadavg()
    .map((l) => l.toFixed(1))
    .join(' ')})`,
)
for (const [where, what] of [
  ['page', 'page, the planned notices handed to the bridge until its answer'],
  ['window', 'window thread, a plan message posted until the answer of the command after it'],
]) {
  const of = (kind) => samples[where][kind]
  const empty = mean(of('empty'))
  const unchanged = mean(of('unchanged'))
  const whole = mean(of('whole'))
  console.log(`  ${what}:`)
  console.log(`    empty plan ${ms(empty)} [${ms(median(of('empty')))}]`)
  console.log(`    ${NOTICES} unchanged, only the changes ${ms(unchanged)} [${ms(median(of('unchanged')))}]: ratio ${(unchanged / empty).toFixed(2)}x`)
  console.log(`    ${NOTICES} unchanged, sent whole as before ${ms(whole)} [${ms(median(of('whole')))}]: ratio ${(whole / empty).toFixed(2)}x`)
}
console.log(`  planning ${NOTICES} notices from the list (each rebuild, before and after alike): ${ms(mean(samples.planning))}`)
console.log('  goal: unchanged / empty within 1.2x on the page and on the window thread')
