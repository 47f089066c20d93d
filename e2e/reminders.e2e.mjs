// Reminders and the notification inbox in Chromium against the real server: a lesson 11 minutes
// ahead with the default leads [10, 5, 0] has three reminders, one row in the bell's panel, and ticking it
// off removes it; a notice the operator posts with `tarnoveli-server notify` shows in the panel,
// unread with the badge, and is marked read on the server by a click.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { randomUUID } from 'node:crypto'
import path from 'node:path'
import { promisify } from 'node:util'
import { artifactPath, binDir, eventually, launchBrowser, startServer } from './lib/harness.mjs'
import { apiCall, mondayOf, pushRows, registerByApi, signInOnPage, skipNotifyExplainer, zoneClock } from './lib/journeys.mjs'

const TIME_ZONE = 'Asia/Shanghai'
const server = await startServer()
const browser = await launchBrowser()
const user = { name: 'bell_family', email: 'bell@example.com', password: 'bell-pass-1', phone: '13800000000' }

/** The operator's command on the server's data folder. */
function operatorNotify(title, body) {
  return promisify(execFile)(path.join(binDir, 'tarnoveli-server'), [
    'notify',
    '--user',
    user.name,
    '--title',
    title,
    '--body',
    body,
    '--data-dir',
    server.dataDir,
  ])
}

const familyClock = (ms) => zoneClock(ms, TIME_ZONE)

try {
  const registered = await registerByApi(server, user)
  const token = registered.access_token
  const childId = randomUUID()
  // A lesson that starts 11 to 12 minutes from now (a whole minute), 30 minutes long.
  const startMs = Math.ceil((Date.now() + 11 * 60_000) / 60_000) * 60_000
  const start = familyClock(startMs)
  const end = familyClock(startMs + 30 * 60_000)
  const today = familyClock(Date.now()).date
  const { monday, weekDay } = mondayOf(start.date)
  const plan = { id: randomUUID(), child_id: childId, week_start_date: monday, status: 'active' }
  const lesson = {
    id: randomUUID(),
    week_plan_id: plan.id,
    child_id: childId,
    lesson_date: start.date,
    week_day: weekDay,
    course_id: null,
    course_name: '钢琴',
    start_time: start.time,
    end_time: end.date === start.date ? end.time : '23:59',
    duration_minutes: 30,
    points: 2,
  }
  await pushRows(server, token, [
    ['child', { id: childId, name: '小米', sort_no: 0, status: 'active', salutation_preference: 'auto', birth_year: 2016 }],
    ['week_plan', plan],
    ['lesson', lesson],
  ])
  const remindersOf = async () => (await apiCall(server, 'GET', '/reminders', undefined, token)).filter((r) => r.lesson_id === lesson.id)
  const reminders = await remindersOf()
  assert.deepEqual(
    reminders.map((r) => r.state),
    ['pending', 'pending', 'pending'],
  )
  assert.equal(new Set(reminders.map((r) => r.notification_key)).size, 3)
  assert.deepEqual(
    reminders.map((r) => Math.round((startMs - Date.parse(r.remind_at)) / 60_000)),
    [10, 5, 0],
    'remind_at carries its offset, so the page reads it as the right instant',
  )

  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'zh-CN', timezoneId: TIME_ZONE })
  await skipNotifyExplainer(context)
  const page = await context.newPage()
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/$/)
  const bell = page.locator('button.reminder-bell').first()
  await bell.waitFor()
  assert.equal(await page.locator('.reminder-badge').count(), 0, 'pending reminders need no action yet')

  if (start.date === today) {
    // Today's lesson in the panel once for its three reminders; ticking it off on the Today page
    // removes it.
    await bell.click()
    await eventually(async () => (await page.locator('.reminder-row').count()) === 1)
    assert.match(await page.locator('.reminder-row').first().textContent(), new RegExp(`小米钢琴${start.time}待开始`))
    await page.screenshot({ path: artifactPath('reminders-panel.png') })
    await page.mouse.click(700, 12)
    const card = page.locator(`#lesson-${childId}-0`)
    await eventually(
      async () => {
        await page.reload()
        return card.waitFor({ timeout: 3000 }).then(
          () => true,
          () => false,
        )
      },
      { timeoutMs: 60000, intervalMs: 500 },
    )
    await card.click()
    await page.waitForSelector(`#lesson-${childId}-0[aria-label$="标记为未完成"]`)
  } else {
    // Near midnight the lesson falls on tomorrow, which the Today page does not show.
    await pushRows(server, token, [['lesson_completion', { id: randomUUID(), lesson_id: lesson.id, completed_at: new Date().toISOString() }]])
  }
  await eventually(async () => (await remindersOf()).length === 0, { timeoutMs: 30000 })
  await bell.click()
  await page.locator('text=今天还没有待完成的课程提醒').waitFor()
  await page.mouse.click(700, 12)

  // The operator's notice, with markup that must stay text.
  await page.locator('.reminder-panel').waitFor({ state: 'detached' })
  await operatorNotify('作业提醒', '<b>今晚</b>交数学作业 & 预习')
  await bell.click()
  const row = page.locator('.inbox-row', { hasText: '作业提醒' })
  await row.waitFor()
  assert.equal(await row.locator('.body').textContent(), '<b>今晚</b>交数学作业 & 预习')
  assert.equal(await row.locator('.dot').count(), 1)
  await eventually(async () => (await page.locator('.reminder-badge').first().textContent()) === '1')
  await page.screenshot({ path: artifactPath('reminders-inbox.png') })

  await row.click()
  await eventually(async () => (await row.locator('.dot').count()) === 0)
  await eventually(async () => (await apiCall(server, 'GET', '/notifications/unread', undefined, token)).unread === 0)
  assert.equal(await page.locator('.reminder-badge').count(), 0)

  // A click elsewhere closes the panel; a new notice and "全部已读" mark everything read.
  await page.mouse.click(700, 12)
  await page.locator('.reminder-panel').waitFor({ state: 'detached' })
  await operatorNotify('第二条', '周末活动')
  await bell.click()
  await page.locator('.inbox-row', { hasText: '第二条' }).waitFor()
  await page.click('text=全部已读')
  await eventually(async () => (await apiCall(server, 'GET', '/notifications/unread', undefined, token)).unread === 0)
  console.log('reminders journey passed')
} finally {
  await browser.close()
  await server.stop()
}
