// The real shell under Xvfb on a private D-Bus session whose notification service is a recording
// fake. While that service hangs on a notice, the window still answers the page: nothing that waits
// for the service runs on the window thread, a notice due meanwhile is sent at its time, and the
// held notice is answered once the service is. The notices' sender is the product's name. A tap
// that comes with the desktop's activation token presents the window with that token.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { binDir, repoRoot } from '../../e2e/lib/harness.mjs'
import { privateFolders, runShell, waitFor } from '../../e2e/lib/shell-harness.mjs'

const TOKEN = 'tarnoveli-test-activation-7f3a'
const folders = privateFolders()
const noticeLog = path.join(folders.root, 'notices.jsonl')

const pageScript = String.raw`
const invoke = (cmd, args) => window.__TARNOVELI__.core.invoke(cmd, args)
window.addEventListener('load', async () => {
  try {
    let show = 'pending'
    const shown = invoke('notify_show', { title: '学校通知', body: '周五停课' }).then(
      (value) => (show = { value }),
      (e) => (show = { rejected: String(e) }),
    )
    // Settles once the service has taken the notice and holds its answer.
    await report({ stage: 'shown' })
    // A notice due shortly is sent at its time, though the service has not answered the one before
    // (far enough ahead that a slow bridge does not make it past before it is scheduled).
    await invoke('notify_schedule', { items: [{ notificationKey: 'during-hang', title: '小明 · 数学', body: '现在开始 · 数学',
      fireAtMs: Date.now() + 2000, fp: 'during-hang' }] })
    await report({ stage: 'due during the hang' })
    const apiBase = await invoke('get_api_base')
    const whileHung = show
    // Settles once the service has been told to answer.
    await report({ stage: 'answered', whileHung })
    await shown
    report({ stage: 'notice answered', show })
    let heard
    const clicked = new Promise((resolve) => (heard = resolve))
    await window.__TARNOVELI__.event.listen('tarnoveli://notification-click', (e) => {
      report({ stage: 'clicked' })
      heard(e.payload)
    })
    await invoke('notify_test', { lesson: 'L-token' })
    report({ stage: 'test notice answered' })
    report({ done: true, whileHung, apiBase, show, route: await clicked })
  } catch (e) {
    report({ done: true, failure: String(e) })
  }
})
`

function noticesSoFar() {
  if (!existsSync(noticeLog)) return []
  return readFileSync(noticeLog, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
}

// The startup id the X server holds for the top-level window of the application.
function startupIdOf(display) {
  const tree = execFileSync('xwininfo', ['-display', display, '-root', '-tree'], { encoding: 'utf8' })
  const line = tree.split('\n').find((l) => l.includes('"Velmora"'))
  if (!line) return null
  const id = line.trim().split(/\s+/)[0]
  const prop = execFileSync('xprop', ['-display', display, '-id', id, '_NET_STARTUP_ID'], { encoding: 'utf8' })
  return /=\s*"(.*)"/.exec(prop)?.[1] ?? null
}

let startupId = null
try {
  const run = await runShell({
    binary: '/usr/bin/python3',
    args: [
      path.join(repoRoot, 'shell/tests/fake_notifications.py'),
      noticeLog,
      '100',
      '--',
      path.join(binDir, 'tarnoveli-test-shell'),
      '--api-base=http://127.0.0.1:1/api/v1',
    ],
    env: { FAKE_NOTIFY_HANG: '1', FAKE_NOTIFY_ACTIVATION_TOKEN: TOKEN },
    script: pageScript,
    folders,
    timeoutMs: 120000,
    screenshotName: 'shell-notices.png',
    onReport: async (data) => {
      if (data.stage === 'shown') await waitFor(() => noticesSoFar().some((n) => n.held), 20000, 'the service to hold the notice')
      // Within less than the bus's 25 s wait for the held answer, after which it would come otherwise.
      if (data.stage === 'due during the hang') await waitFor(() => noticesSoFar().length >= 2, 15000, 'the notice due meanwhile').catch(() => {})
      if (data.stage === 'answered') process.kill(Number(readFileSync(`${noticeLog}.pid`, 'utf8')), 'SIGUSR1')
    },
    beforeStop: async ({ display }) => {
      await waitFor(() => startupIdOf(display) === TOKEN, 20000).catch(() => {})
      startupId = startupIdOf(display)
    },
  })
  const r = run.result
  assert.ok(r, `the page never reported\n${run.stderr}\n${JSON.stringify(run.reports)}\n${JSON.stringify(noticesSoFar())}`)
  assert.equal(r.failure, undefined, `${JSON.stringify(r)}\n${run.stderr}`)
  assert.equal(r.whileHung, 'pending', 'the window answered another command while the service held the notice')
  assert.deepEqual(r.apiBase, { api_base: 'http://127.0.0.1:1/api/v1' })
  assert.deepEqual(r.show, { value: null }, 'the notice is answered once the service is')
  assert.deepEqual(r.route, { lesson: 'L-token' })
  assert.deepEqual(
    noticesSoFar().map((n) => [n.summary, n.body]),
    [
      ['学校通知', '周五停课'],
      ['小明 · 数学', '现在开始 · 数学'],
      ['Tarnoveli', 'Notification test'],
    ],
    'the notice due while the service held the one before was sent at its time',
  )
  assert.deepEqual(new Set(noticesSoFar().map((n) => n.app_name)), new Set(['Velmora']), 'the notices come from the product, as the window is titled')
  assert.equal(startupId, TOKEN, 'the tapped notice presents the window with the service’s activation token')
  console.log('shell notices: 4 passed, 0 failed')
} finally {
  const { rmSync } = await import('node:fs')
  rmSync(folders.root, { recursive: true, force: true })
}
