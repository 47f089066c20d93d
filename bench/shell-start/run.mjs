// Shell start-up bench: time from process start to the page's load event, and the resident memory
// (PSS of the process with its web processes) once loaded, for the shell and for a bare GTK +
// WebKitGTK window with an empty page, interleaved in one run. Reports ratios shell / baseline.
//
//   node bench/shell-start/run.mjs <build-dir> [rounds]
import { readFileSync, readdirSync } from 'node:fs'
import { loadavg } from 'node:os'
import path from 'node:path'

const buildDir = path.resolve(process.argv[2] || 'build')
const rounds = Number(process.argv[3] || 7)
process.env.TARNOVELI_BIN = path.join(buildDir, 'bin')
const { runShell } = await import('../../e2e/lib/shell-harness.mjs')

const programs = {
  baseline: path.join(buildDir, 'bench/shell-start/shell-start-baseline'),
  shell: path.join(buildDir, 'bin/tarnoveli-test-shell'),
}

function children(pid) {
  const out = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid === pid) out.push(Number(entry))
    } catch {
      // the process ended while its entry was read
    }
  }
  return out
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return ''
  }
}

function pssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)
    return m ? Number(m[1]) : 0
  } catch {
    return 0
  }
}

// The program (child of the D-Bus session wrapper, not the bus daemon) alone, each kind of its
// descendants (the web and network processes) by name, and all of them together.
function programPss(wrapperPid, binary) {
  const name = path.basename(binary).slice(0, 15)
  const roots = children(wrapperPid).filter((pid) => comm(pid) === name)
  const own = roots.reduce((sum, pid) => sum + pssKiB(pid), 0)
  const byKind = {}
  let tree = 0
  const stack = roots.flatMap(children)
  while (stack.length) {
    const pid = stack.pop()
    const kib = pssKiB(pid)
    byKind[comm(pid)] = (byKind[comm(pid)] || 0) + kib
    tree += kib
    stack.push(...children(pid))
  }
  return { own, tree: own + tree, byKind }
}

const script = `window.addEventListener('load', () => report({ done: true }))`
const fresh = () => ({ ms: [], kib: [], ownKib: [], kinds: [] })
let samples = { baseline: fresh(), shell: fresh() }

async function once(kind) {
  let pss = { own: 0, tree: 0, byKind: {} }
  const run = await runShell({
    binary: programs[kind],
    args: kind === 'shell' ? ['--api-base=http://127.0.0.1:9/api/v1'] : [],
    script,
    screenshotName: null,
    timeoutMs: 60000,
    beforeStop: async ({ pid }) => {
      // Let the page settle before the memory is read.
      await new Promise((r) => setTimeout(r, 1500))
      pss = programPss(pid, programs[kind])
    },
  })
  if (!run.result) throw new Error(`${kind}: no load report\n${run.stderr}`)
  samples[kind].ms.push(run.reports.find((r) => r.data.done).at)
  samples[kind].kib.push(pss.tree)
  samples[kind].ownKib.push(pss.own)
  samples[kind].kinds.push(pss.byKind)
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.floor(s.length / 2)]
}

await once('baseline') // warm the page cache for both
await once('shell')
samples = { baseline: fresh(), shell: fresh() }
for (let i = 0; i < rounds; i++) {
  await once('baseline')
  await once('shell')
}

const summary = (x) => ({ ms: median(x.ms), kib: median(x.kib), ownKib: median(x.ownKib) })
const b = summary(samples.baseline)
const s = summary(samples.shell)
const mib = (kib) => (kib / 1024).toFixed(1)
console.log(
  `shell-start (${rounds} interleaved rounds, medians; load average at the end ${loadavg()
    .map((l) => l.toFixed(1))
    .join(' ')})`,
)
console.log(`  start to load event: shell ${s.ms.toFixed(0)} ms, baseline ${b.ms.toFixed(0)} ms, ratio ${(s.ms / b.ms).toFixed(2)}`)
console.log(`  PSS of the program alone: shell ${mib(s.ownKib)} MiB, baseline ${mib(b.ownKib)} MiB, ratio ${(s.ownKib / b.ownKib).toFixed(2)}`)
for (const name of new Set([...samples.shell.kinds, ...samples.baseline.kinds].flatMap(Object.keys))) {
  const of = (x) => median(x.kinds.map((k) => k[name] || 0))
  console.log(`  PSS of ${name}: shell ${mib(of(samples.shell))} MiB, baseline ${mib(of(samples.baseline))} MiB`)
}
console.log(`  PSS with web processes: shell ${mib(s.kib)} MiB, baseline ${mib(b.kib)} MiB, ratio ${(s.kib / b.kib).toFixed(2)}`)
