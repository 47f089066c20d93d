// The real shell as a desktop program under Xvfb: one shell per profile (a second start shows the
// first shell's window, with its own activation token, and ends), a close that asks the page's leave
// question first (stay, then leave), and a link the desktop has no program for that says so.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import path from 'node:path'
import { binDir, repoRoot } from '../../e2e/lib/harness.mjs'
import { closeWindow, pressKeys, privateFolders, runShell, running, waitFor } from '../../e2e/lib/shell-harness.mjs'

const TOKEN = 'tarnoveli-second-start-5c1e'
const xkeys = path.join(repoRoot, 'e2e/lib/xkeys.py')

// The page holds unsaved input, and a link to an address no program on this desktop opens.
const pageScript = String.raw`
window.addEventListener('load', async () => {
  window.addEventListener('beforeunload', (event) => event.preventDefault())
  const said = new Promise((resolve) => (window.alert = (message) => resolve(String(message))))
  const link = Object.assign(document.createElement('a'), { href: 'tel:+8610000', target: '_blank' })
  document.body.appendChild(link)
  link.click()
  link.remove()
  report({ done: true, said: await said })
})
`

function topWindows(display) {
  const tree = execFileSync('xwininfo', ['-display', display, '-root', '-tree'], { encoding: 'utf8' })
  return tree
    .split('\n')
    .filter((line) => line.includes('"Velmora"'))
    .map((line) => line.trim().split(/\s+/)[0])
}

function startupIdOf(display, id) {
  const prop = execFileSync('xprop', ['-display', display, '-id', id, '_NET_STARTUP_ID'], { encoding: 'utf8' })
  return /=\s*"(.*)"/.exec(prop)?.[1] ?? null
}

// Waits for the next dialog not among `skip`, answers it with the key and tells its id and title.
function answerDialog(display, skip, chord) {
  return JSON.parse(execFileSync('/usr/bin/python3', [xkeys, display, '--dialog', skip.join(','), chord], { encoding: 'utf8' }))
}

const folders = privateFolders()
const seen = {}
const run = await runShell({
  script: pageScript,
  folders,
  screenshotName: 'shell-desktop.png',
  beforeStop: async ({ pid, display }) => {
    const [main] = topWindows(display)
    pressKeys(display, ['Tab'], main) // the family has used the page: its leave question may be asked

    const second = spawn(path.join(binDir, 'tarnoveli-test-shell'), [], {
      env: { ...process.env, ...folders.env, DISPLAY: display, GDK_BACKEND: 'x11', WAYLAND_DISPLAY: '', NO_AT_BRIDGE: '1', DESKTOP_STARTUP_ID: TOKEN },
      stdio: 'ignore',
    })
    const ended = new Promise((resolve) => second.on('exit', (code) => resolve(code)))
    const timer = new Promise((resolve) => setTimeout(() => resolve('still running'), 20000))
    seen.secondStart = await Promise.race([ended, timer])
    if (seen.secondStart === 'still running') second.kill('SIGTERM')
    await waitFor(() => startupIdOf(display, main) === TOKEN, 10000, 'the first window presented with the token').catch(() => {})
    seen.startupId = startupIdOf(display, main)
    seen.windows = topWindows(display).length

    closeWindow(display, main)
    const stay = answerDialog(display, [], 'Escape')
    await new Promise((resolve) => setTimeout(resolve, 1000))
    seen.afterStay = { dialog: stay.title, running: running(pid), windows: topWindows(display).length }
    closeWindow(display, main)
    const leave = answerDialog(display, [stay.id], 'Return')
    await waitFor(() => !running(pid), 20000, 'the shell to end once the page was left').catch(() => {})
    seen.afterLeave = { dialog: leave.title, running: running(pid) }
  },
})
assert.ok(run.result, `the page never reported\nstderr:\n${run.stderr}`)
assert.match(run.result.said, /默认程序/, 'a link that nothing opens says so')
assert.equal(seen.secondStart, 0, 'a second start on the profile ends at once')
assert.equal(seen.windows, 1, 'and opens no window of its own')
assert.equal(seen.startupId, TOKEN, "the first shell's window is presented with the second start's token")
assert.deepEqual(seen.afterStay, { dialog: 'Velmora', running: true, windows: 1 }, `closing asks the leave question; staying keeps the window\n${run.stderr}`)
assert.deepEqual(seen.afterLeave, { dialog: 'Velmora', running: false }, 'leaving closes it')
console.log('shell desktop: 4 passed, 0 failed')
