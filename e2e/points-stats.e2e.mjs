// Points, promises and the growth report in Chromium against the real server: adjust, redeem, a
// promise claimed once on a double click and one cancelled, the report for each period, and the
// spreadsheet export read back with its figures equal to the page's.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { randomUUID } from 'node:crypto'
import { artifactPath, launchBrowser, startServer } from './lib/harness.mjs'
import { pushRows, registerByApi, signInOnPage, skipNotifyExplainer } from './lib/journeys.mjs'

const TIME_ZONE = 'Asia/Shanghai'
const server = await startServer()
const browser = await launchBrowser()
const user = { name: 'points_family', email: 'points@example.com', password: 'points-pass-1', phone: '13800000000' }

function localCalendar() {
  const [y, m, d] = new Intl.DateTimeFormat('en-CA', { timeZone: TIME_ZONE }).format(new Date()).split('-').map(Number)
  const today = new Date(Date.UTC(y, m - 1, d))
  const weekDay = ((today.getUTCDay() + 6) % 7) + 1
  const iso = (t) => t.toISOString().slice(0, 10)
  const monday = new Date(today.getTime() - (weekDay - 1) * 86_400_000)
  return { today: iso(today), monday: iso(monday), lastMonday: iso(new Date(monday.getTime() - 7 * 86_400_000)), weekDay }
}

/** A cell's number in one sheet of the downloaded workbook, read with Python's zipfile. */
function sheetNumbers(file, sheet) {
  const xml = execFileSync('python3', ['-c', 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())', file, sheet]).toString()
  return (cell) => xml.match(new RegExp(`<c r="${cell}"[^>]*><v>([^<]*)</v>`))?.[1]
}

try {
  const { access_token: token } = await registerByApi(server, user)
  const { today, monday, lastMonday, weekDay } = localCalendar()
  const childId = randomUUID()
  const lesson = (planId, lesson_date, week_day, course_name, start_time, points) => ({
    id: randomUUID(),
    week_plan_id: planId,
    child_id: childId,
    lesson_date,
    week_day,
    course_id: null,
    course_name,
    start_time,
    end_time: `${start_time.slice(0, 2)}:45`,
    duration_minutes: 45,
    points,
  })
  const lastPlan = { id: randomUUID(), child_id: childId, week_start_date: lastMonday, status: 'active' }
  const plan = { id: randomUUID(), child_id: childId, week_start_date: monday, status: 'active' }
  const done = lesson(plan.id, today, weekDay, '数学', '09:00', 2)
  const lastDone = lesson(lastPlan.id, lastMonday, 1, '英语', '09:00', 2)
  await pushRows(server, token, [
    // What the server pays for crowns depends on the weekday the journey runs on (the crowns suite
    // checks it): none here, so that the balance below is the same on every day.
    ['user_pref', { id: 'local', crown_day_points: 0, crown_week_points: 0, crown_month_points: 0 }],
    ['child', { id: childId, name: '小米', sort_no: 1, status: 'active', birth_year: 2016 }],
    ['week_plan', lastPlan],
    ['lesson', lastDone],
    ['lesson_completion', { id: randomUUID(), lesson_id: lastDone.id, completed_at: `${lastMonday}T02:00:00.000Z`, source: 'manual' }],
    ['week_plan', plan],
    ['lesson', done],
    ['lesson', lesson(plan.id, today, weekDay, '=SUM(1,1)', '11:00', 3)],
    ['lesson_completion', { id: randomUUID(), lesson_id: done.id, completed_at: new Date().toISOString(), source: 'manual' }],
  ])

  const context = await browser.newContext({ viewport: { width: 900, height: 1000 }, locale: 'zh-CN', timezoneId: TIME_ZONE, acceptDownloads: true })
  await skipNotifyExplainer(context)
  const page = await context.newPage()
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/$/)

  // Points: two earnings and last week's full settlement (+100); then an adjustment and a redemption.
  await page.goto(`${server.origin}/app/points`)
  const balance = page.locator('[data-testid="balance"]')
  await balance.waitFor()
  assert.equal(await balance.textContent(), '104')
  assert.match(await page.textContent('[data-testid="crown-card"]'), /今日王冠 1 \/ 2/)
  await page.selectOption('.tab-body select', 'add')
  await page.fill('input[placeholder="分值"]', '20')
  await page.fill('input[placeholder="备注（必填）"]', '帮忙做家务')
  await page.click('.row-form button[type=submit]')
  await page.waitForFunction(() => document.querySelector('[data-testid="balance"]')?.textContent === '124')
  await page.click('.tab-bar >> text=兑换记录')
  await page.fill('input[placeholder="积分"]', '200')
  await page.click('.row-form button[type=submit]')
  assert.equal(await page.textContent('.form-error'), '积分不足，最多可兑换 124 积分')
  await page.fill('input[placeholder="积分"]', '24')
  await page.click('.row-form button[type=submit]')
  await page.waitForSelector('text=兑换成功')
  await page.waitForSelector('text=24 积分 → ¥2.40')
  assert.equal(await balance.textContent(), '100')
  await page.screenshot({ path: artifactPath('points-page.png') })

  // Promises: a manual one claimed by a double click pays once; another is cancelled after the dialog.
  await page.goto(`${server.origin}/app/promises`)
  for (const title of ['整理书桌', '早睡一周']) {
    await page.click('text=+ 发起新的小约定')
    await page.fill('input[placeholder="约定标题"]', title)
    await page.click('.panel button[type=submit]')
    await page.waitForSelector(`.promise-card:has-text("${title}")`)
  }
  await page.dblclick('.promise-card:has-text("整理书桌") >> text=完成约定')
  await page.waitForSelector('.promise-card:has-text("整理书桌") .badge:has-text("已完成")')
  page.once('dialog', (dialog) => {
    assert.equal(dialog.message(), '确定取消约定「早睡一周」吗？')
    void dialog.accept()
  })
  await page.click('.promise-card:has-text("早睡一周") >> text=取消')
  await page.waitForSelector('.promise-card:has-text("早睡一周") .badge:has-text("已取消")')
  await page.screenshot({ path: artifactPath('promises-page.png') })
  await page.goto(`${server.origin}/app/points`)
  await balance.waitFor()
  assert.equal(await balance.textContent(), '110')

  // The growth report of this week, then each other period, after a reload on its own address.
  await page.goto(`${server.origin}/app/stats`)
  await page.reload()
  await page.waitForSelector('[data-testid="rate"]')
  const sunday = new Date(Date.parse(monday) + 6 * 86_400_000).toISOString().slice(0, 10)
  assert.equal(await page.textContent('[data-testid="range"]'), `${monday} ~ ${sunday}`)
  assert.equal(await page.textContent('[data-testid="rate"]'), '50%')
  assert.equal(await page.textContent('[data-testid="completed"]'), '1 / 2')
  assert.equal(await page.textContent('[data-testid="trend"]'), '与上周持平，保持节奏')
  for (const [button, title] of [
    ['本月', '本月成长报告'],
    ['本年', '本年成长报告'],
    ['自定义', '阶段成长报告'],
    ['本周', '本周成长报告'],
  ]) {
    await page.click(`[aria-label="统计周期"] >> text=${button}`)
    await page.waitForFunction((t) => document.querySelector('.hero-title')?.textContent === t, title)
    await page.waitForSelector('[data-testid="rate"]')
  }
  await page.screenshot({ path: artifactPath('stats-page.png') })

  // The export of the week: the download's name from the server, its figures those of the page.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=导出 Excel')])
  assert.equal(download.suggestedFilename(), `小米-成长报告-${monday}至${sunday}.xlsx`)
  const file = artifactPath('stats-export.xlsx')
  await download.saveAs(file)
  const cell = sheetNumbers(file, 'xl/worksheets/sheet1.xml')
  const [completed, planned] = (await page.textContent('[data-testid="completed"]')).split(' / ')
  assert.equal(cell('B6'), planned)
  assert.equal(cell('B7'), completed)
  assert.equal(`${cell('B8')}%`, await page.textContent('[data-testid="rate"]'))
  const lessons = execFileSync('python3', [
    '-c',
    'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.read("xl/sharedStrings.xml").decode()); print(z.read("xl/worksheets/sheet5.xml").decode())',
    file,
  ]).toString()
  assert.ok(lessons.includes('=SUM(1,1)'), 'the formula-like course name is text')
  assert.ok(!lessons.includes('<f>'), 'no cell is a formula')
  await context.close()
} finally {
  await browser.close()
  await server.stop()
}
