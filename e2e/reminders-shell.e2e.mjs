// Notices of the real desktop shell under Xvfb, on a private D-Bus session whose notification
// service is a recording fake that taps every notice shortly after showing it: the reminder of a
// lesson on the server is scheduled by the web UI and appears at its time; its tap opens the Today
// page on that lesson; a tap that arrives while the page is loading is taken once by the next page.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { binDir, repoRoot, startServer } from './lib/harness.mjs'
import { mondayOf, pushRows, registerByApi, zoneClock } from './lib/journeys.mjs'
import { pageHelpers, privateFolders, runShellJourney } from './lib/shell-harness.mjs'

const server = await startServer()
const user = { name: 'shell_bell', email: 'shellbell@example.com', password: 'bell-pass-2', phone: '13700000000' }
const folders = privateFolders()
const noticeLog = path.join(folders.root, 'notices.jsonl')
const TAP_MS = 300

const pageScript = (session) => `${pageHelpers}
const invoke = (cmd, args) => window.__TARNOVELI__.core.invoke(cmd, args)
const phase = sessionStorage.getItem('tv_test_phase') || 'sign-in'
const s0 = ${JSON.stringify(session)}
journey(async () => {
  if (phase === 'sign-in') {
    const s = ${JSON.stringify(session)}
    localStorage.setItem('tv_api_base_override', s.apiBase)
    localStorage.setItem('tarnoveli_access_token', s.access)
    localStorage.setItem('tarnoveli_refresh_token', s.refresh)
    localStorage.setItem('tarnoveli_user', JSON.stringify(s.user))
    sessionStorage.setItem('tv_test_phase', 'scheduled')
    location.reload()
    return
  }
  if (phase === 'scheduled') {
    // The web UI sends the server's reminder plan itself; its notice comes at the lesson start.
    await until(() => document.querySelector('.reminder-bell'))
    await until(() => location.hash.includes('focus=' + s0.lessonId), 150000)
    const tapped = { hash: location.hash, at: Date.now(), pending: await invoke('notify_take_pending_route') }
    // A tap that no page takes: the shell keeps its route for the next page that starts.
    await invoke('notify_test', { lesson: 'test-lesson', child: 'test-child', date: '2026-11-03' })
    await until(() => location.hash.includes('focus=test-lesson'))
    location.hash = '#/schedule'
    await until(() => location.hash === '#/schedule')
    sessionStorage.setItem('tv_test_phase', 'reloaded')
    sessionStorage.setItem('tv_test_tapped', JSON.stringify(tapped))
    location.reload()
    return
  }
  if (phase === 'reloaded') {
    await until(() => location.hash.includes('focus=test-lesson'), 20000)
    const pendingAfter = await invoke('notify_take_pending_route')
    const rejected = await invoke('notify_schedule', { items: [[1, 2, 3]] }).then(() => null, (e) => String(e))
    const cancelled = await invoke('notify_cancel_all')
    report({ done: true, tapped: JSON.parse(sessionStorage.getItem('tv_test_tapped')), pending: location.hash,
      pendingAfter, rejected, cancelled })
  }
}, () => ({ phase }))
`

try {
  const registered = await registerByApi(server, user)
  const childId = randomUUID()
  // Today's lesson starting at a whole minute 40 to 100 seconds from now; its one reminder (lead 0)
  // is due at the start.
  const startMs = Math.ceil((Date.now() + 40_000) / 60_000) * 60_000
  const start = zoneClock(startMs, 'Asia/Shanghai')
  const { monday, weekDay } = mondayOf(start.date)
  const planId = randomUUID()
  const lessonId = randomUUID()
  await pushRows(server, registered.access_token, [
    ['child', { id: childId, name: '小米', sort_no: 0, status: 'active', salutation_preference: 'auto', birth_year: 2016 }],
    ['week_plan', { id: planId, child_id: childId, week_start_date: monday, status: 'active' }],
    [
      'lesson',
      {
        id: lessonId,
        week_plan_id: planId,
        child_id: childId,
        lesson_date: start.date,
        week_day: weekDay,
        course_id: null,
        course_name: '钢琴 <b>&</b>',
        start_time: start.time,
        end_time: '23:59',
        duration_minutes: 30,
        points: 2,
      },
    ],
    ['user_pref', { id: 'local', remind_leads_minutes: [0] }],
  ])
  const session = {
    apiBase: server.apiBase,
    access: registered.access_token,
    refresh: registered.refresh_token,
    user: registered.user,
    childId,
    lessonId,
  }
  const result = await runShellJourney({
    binary: '/usr/bin/python3',
    args: [
      path.join(repoRoot, 'shell/tests/fake_notifications.py'),
      noticeLog,
      String(TAP_MS),
      '--',
      path.join(binDir, 'tarnoveli-test-shell'),
      '--api-base=http://127.0.0.1:1/api/v1',
    ],
    script: pageScript(session),
    // The page reads lesson times in its own zone: the family's, as on the family's computer.
    env: { TZ: 'Asia/Shanghai' },
    folders,
    timeoutMs: 240000,
    screenshotName: 'reminders-shell.png',
  })

  const { tapped } = result
  assert.ok(tapped.at >= startMs, `the notice came at its time, not before (${startMs - tapped.at} ms early)`)
  assert.match(tapped.hash, /^#\/\?/)
  assert.match(tapped.hash, new RegExp(`date=${start.date}`))
  assert.deepEqual(tapped.pending, { date: start.date, lesson: lessonId, child: childId }, 'emitting leaves the route pending')
  assert.match(tapped.hash, new RegExp(`child=${childId}`))
  assert.match(result.pending, /focus=test-lesson/)
  assert.match(result.pending, /child=test-child/)
  assert.equal(result.pendingAfter, null, 'the pending route is taken once')
  assert.match(result.rejected, /invalid args `items`/)
  assert.equal(result.cancelled, null)

  assert.ok(existsSync(noticeLog), 'the fake notification service saw notices')
  const notices = readFileSync(noticeLog, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
  assert.equal(notices.length, 2, JSON.stringify(notices))
  assert.equal(notices[0].app_name, 'Tarnoveli')
  assert.equal(notices[0].summary, '小米 · 钢琴 &lt;b&gt;&amp;&lt;/b&gt;', 'markup is escaped')
  assert.equal(notices[0].body, '现在开始 · 钢琴 &lt;b&gt;&amp;&lt;/b&gt;')
  assert.deepEqual(notices[0].actions.slice(0, 1), ['default'])
  assert.equal(notices[1].summary, 'Tarnoveli')
  assert.equal(notices[1].body, 'Notification test')
  assert.equal(notices[1].hints['x-tarnoveli-id'], 2026105957)
} finally {
  await server.stop()
  const { rmSync } = await import('node:fs')
  rmSync(folders.root, { recursive: true, force: true })
}
console.log('reminders shell journey passed')
