// Notices of the real desktop shell under Xvfb, on a private D-Bus session whose notification
// service is a recording fake that taps every notice shortly after showing it. The family's plan has
// over 2,500 notices within 14 days; the web UI schedules it on a device an hour east of the family,
// and the earliest reminder appears at its time with its title as written and its body escaped for
// the service's markup; its tap opens the Today page on that lesson; a tap that arrives while the
// page is loading is taken once by the next page. The shell keeps the earliest 2,000 of a longer
// plan; a service that reads no markup gets the body as written.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { binDir, repoRoot, startServer } from './lib/harness.mjs'
import { apiCall, mondayOf, pushRows, registerByApi, zoneClock } from './lib/journeys.mjs'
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
    // Today's lesson is written now, at the soonest minute it can be due (the harness answers once it
    // is); the page pulls it with the sync turn it runs whenever it becomes visible.
    await report({ ready: true })
    await until(async () => {
      document.dispatchEvent(new Event('visibilitychange'))
      return until(() => document.querySelector('.lesson-card'), 2000).catch(() => false)
    }, 60000)
    await until(() => location.hash.includes('focus=' + s0.lessonId), 150000)
    const tapped = { hash: location.hash, at: Date.now(), pending: await invoke('notify_take_pending_route') }
    // A tap the running page opens is taken from the shell then: a reload (F5) stays on the page shown.
    await invoke('notify_test', { body: '<b>练习</b> & 复习', lesson: 'test-lesson', child: 'test-child', date: '2026-11-03' })
    await until(() => location.hash.includes('focus=test-lesson'))
    location.hash = '#/schedule'
    await until(() => location.hash === '#/schedule')
    sessionStorage.setItem('tv_test_phase', 'reloaded')
    sessionStorage.setItem('tv_test_tapped', JSON.stringify(tapped))
    location.reload()
    return
  }
  if (phase === 'reloaded') {
    await until(() => document.querySelector('.reminder-bell'), 20000)
    await new Promise((resolve) => setTimeout(resolve, 500)) // a pending route would be followed by now
    const pendingAfter = await invoke('notify_take_pending_route')
    const rejected = await invoke('notify_schedule', { items: [[1, 2, 3]] }).then(() => null, (e) => String(e))
    const long = Array.from({ length: 2500 }, (_, i) => ({ notificationKey: 'long-' + i, title: 't', body: 'b',
      fireAtMs: Date.now() + 3_600_000 + i * 1000, fp: String(i) }))
    const kept = await invoke('notify_schedule', { items: long })
    const cancelled = await invoke('notify_cancel_all')
    report({ done: true, tapped: JSON.parse(sessionStorage.getItem('tv_test_tapped')), pending: location.hash,
      pendingAfter, rejected, kept, cancelled })
  }
}, () => ({ phase }))
`

try {
  const registered = await registerByApi(server, user)
  const childId = randomUUID()
  const lessonId = randomUUID()
  let rows = [['user_pref', { id: 'local', remind_leads_minutes: [0, 5, 10, 15, 20] }]]
  // Three children with fourteen lessons on each of the next thirteen days: 546 lessons at five
  // leads, 2,730 notices, and today's lesson once the shell runs.
  const children = [childId, randomUUID(), randomUUID()]
  const days = Array.from({ length: 14 }, (_, day) => zoneClock(Date.now() + day * 86_400_000, 'Asia/Shanghai').date)
  const plans = new Map()
  const planOf = (child, date) => {
    const { monday } = mondayOf(date)
    const key = `${child}:${monday}`
    if (!plans.has(key)) {
      plans.set(key, randomUUID())
      rows.push(['week_plan', { id: plans.get(key), child_id: child, week_start_date: monday, status: 'active' }])
    }
    return plans.get(key)
  }
  const lessonRow = (id, child, date, course, startTime, endTime) => [
    'lesson',
    {
      id,
      week_plan_id: planOf(child, date),
      child_id: child,
      lesson_date: date,
      week_day: mondayOf(date).weekDay,
      course_id: null,
      course_name: course,
      start_time: startTime,
      end_time: endTime,
      duration_minutes: 30,
      points: 2,
    },
  ]
  children.forEach((child, i) =>
    rows.push(['child', { id: child, name: ['小米', '小禾', '小安'][i], sort_no: i, status: 'active', salutation_preference: 'auto', birth_year: 2016 }]),
  )
  for (const child of children) {
    for (const date of days.slice(1)) {
      for (let hour = 7; hour < 21; hour++) {
        const at = String(hour).padStart(2, '0')
        rows.push(lessonRow(randomUUID(), child, date, '阅读', `${at}:00`, `${at}:30`))
      }
    }
  }
  // Plans and children before the lessons that name them.
  rows.sort((a, b) => ['user_pref', 'child', 'week_plan', 'lesson'].indexOf(a[0]) - ['user_pref', 'child', 'week_plan', 'lesson'].indexOf(b[0]))
  for (let i = 0; i < rows.length; i += 200) await pushRows(server, registered.access_token, rows.slice(i, i + 200))
  const planned = await apiCall(server, 'GET', '/reminders', undefined, registered.access_token)
  assert.ok(planned.filter((r) => r.state === 'pending').length > 2500, `a plan of over 2,500 notices (${planned.length})`)
  const session = {
    apiBase: server.apiBase,
    access: registered.access_token,
    refresh: registered.refresh_token,
    user: registered.user,
    childId,
    lessonId,
  }
  // Today's lesson, written once the shell's page is signed in: it starts at the soonest whole minute
  // (a lesson's start and a reminder's lead are whole minutes) that leaves a sync turn 15 s to bring
  // it, so its reminder at the start (lead 0) is the plan's earliest and its earlier leads are past.
  // Written before the shell starts, it had to leave time for the start, the sign-in and the whole
  // first download too.
  let startMs = 0
  let start = null
  const writeTodaysLesson = async () => {
    startMs = Math.ceil((Date.now() + 15_000) / 60_000) * 60_000
    start = zoneClock(startMs, 'Asia/Shanghai')
    rows = [] // the lesson's week plan, when its week has none yet
    const lesson = lessonRow(lessonId, childId, start.date, '钢琴 <b>&</b>', start.time, '23:59')
    await pushRows(server, registered.access_token, [...rows, lesson])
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
    // An hour east of the family (the server's zone is Asia/Shanghai): each notice still fires at
    // the family's moment. After its first notice the service stops reading markup.
    env: { TZ: 'Asia/Tokyo', FAKE_NOTIFY_MARKUP_NOTICES: '1' },
    folders,
    onReport: (data) => data.ready && writeTodaysLesson(),
    timeoutMs: 240000,
    screenshotName: 'reminders-shell.png',
  })

  const { tapped } = result
  assert.ok(tapped.at >= startMs, `the notice came at its time, not before (${startMs - tapped.at} ms early)`)
  assert.match(tapped.hash, /^#\/\?/)
  assert.match(tapped.hash, new RegExp(`date=${start.date}`))
  assert.equal(tapped.pending, null, 'the page that opened the tapped lesson took its route')
  assert.match(tapped.hash, new RegExp(`child=${childId}`))
  assert.match(result.pending, /^#\/schedule/, 'a reload after a tap stays on the page shown')
  assert.equal(result.pendingAfter, null)
  assert.match(result.rejected, /invalid args `items`/)
  assert.equal(result.kept, 2000, 'a longer plan keeps its earliest 2,000')
  assert.equal(result.cancelled, null)

  assert.ok(existsSync(noticeLog), 'the fake notification service saw notices')
  const notices = readFileSync(noticeLog, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
  assert.equal(notices.length, 2, JSON.stringify(notices))
  assert.equal(notices[0].app_name, 'Velmora', 'the notices come from the product, as the window is titled')
  assert.equal(notices[0].summary, '小米 · 钢琴 <b>&</b>', 'a title is never markup')
  assert.equal(notices[0].body, '现在开始 · 钢琴 &lt;b&gt;&amp;&lt;/b&gt;', 'escaped for a service that reads markup')
  assert.deepEqual(notices[0].actions.slice(0, 1), ['default'])
  assert.equal(notices[1].summary, 'Tarnoveli')
  assert.equal(notices[1].body, '<b>练习</b> & 复习', 'as written for a service without markup')
  assert.equal(notices[1].hints['x-tarnoveli-id'], 2026105957)
} finally {
  await server.stop()
  const { rmSync } = await import('node:fs')
  rmSync(folders.root, { recursive: true, force: true })
}
console.log('reminders shell journey passed')
