// The reminder plan across the shell's bridge, in the real test shell under Xvfb. The page runs the
// web UI's own notification bridge (client/src/core/shell/notify, bundled here as it is in the UI)
// and re-sends plans in turns, each kind in a block whose first send (the one that changes the
// shell's plan) is not counted:
//   empty      an empty plan, the shell holding none (the baseline);
//   unchanged  the same 2,000 notices again: only its changes (none) cross;
//   whole      the same 2,000 notices sent whole, as the bridge did before.
// Per send: the page, from the call to its answer; the window thread, from the call to the answer of
// a one-line command (`plugin:app|version`) posted right after, which the window thread reads only
// once it has dealt with the plan. Ratios are against the empty plan of the same run.
//
//   node bench/bridge/run.mjs <build-dir> [rounds]
import { loadavg } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const buildDir = path.resolve(process.argv[2] || 'build')
const rounds = Number(process.argv[3] || 5)
const perBlock = 6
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
    const kinds = {
      empty: () => benchBridge.scheduleNotifications([]),
      unchanged: () => benchBridge.scheduleNotifications(items),
      whole: () => invoke('notify_schedule', { items: benchBridge.planNotices(items, Date.now()) }),
    }
    const samples = { empty: [], unchanged: [], whole: [] }
    const once = async (kind) => {
      const t0 = performance.now()
      const sent = kinds[kind]()
      const held = performance.now() - t0
      const windowThread = invoke('plugin:app|version').then(() => performance.now() - t0)
      await sent
      return { page: performance.now() - t0, held, window: await windowThread }
    }
    for (let round = 0; round < ${rounds}; round++) {
      for (const kind of Object.keys(kinds)) {
        await once(kind)
        for (let i = 1; i < ${perBlock}; i++) samples[kind].push(await once(kind))
      }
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
const figure = (kind, field) => median(samples[kind].map((s) => s[field]))
console.log(
  `bridge (${rounds} rounds of ${perBlock - 1} counted sends per kind, medians; load average at the end ${loadavg()
    .map((l) => l.toFixed(1))
    .join(' ')})`,
)
for (const [field, what] of [
  ['page', 'page, call to answer'],
  ['held', "page's script held by the call"],
  ['window', 'window thread, call to the next answer'],
]) {
  const empty = figure('empty', field)
  const unchanged = figure('unchanged', field)
  const whole = figure('whole', field)
  console.log(
    `  ${what}: empty ${empty.toFixed(2)} ms, ${NOTICES} unchanged ${unchanged.toFixed(2)} ms (ratio ${(unchanged / empty).toFixed(2)}x), ` +
      `${NOTICES} sent whole ${whole.toFixed(2)} ms (ratio ${(whole / empty).toFixed(2)}x)`,
  )
}
console.log('  goal: unchanged / empty within 1.2x on the page and on the window thread')
