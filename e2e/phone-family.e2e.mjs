// A family on a phone (390 x 844, touch) in Chromium against the real server: the welcome form
// refuses a birth year no child has; Today names whose day it shows and the day's crown; the points
// page switches the child and bounds an adjustment; the administration cards stay readable and their
// forms refuse what makes no sense; the week editor adds a lesson by two taps and refuses an end
// before its start at once; a settings refusal shows beside its card. Then every page at 360 px holds no text squeezed narrower than three
// characters and nothing wider than the screen, with screenshots at 360, 390, 768 and 1280 px and
// of every theme in light and dark.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { artifactPath, eventually, launchBrowser, repoRoot, startServer } from './lib/harness.mjs'
import { dayPlanRows, localCalendar, pushRows, registerByApi, signInOnPage, skipNotifyExplainer, syncFeed } from './lib/journeys.mjs'
import { layoutFaults } from './lib/layout.mjs'

const TIME_ZONE = 'Asia/Shanghai'
const themeIds = [
  ...readFileSync(path.join(repoRoot, 'client/src/core/theme/themeStore.ts'), 'utf8')
    .match(/themeIds = \[([^\]]*)\]/)[1]
    .matchAll(/'(\w+)'/g),
].map((m) => m[1])
const user = { name: 'phone_family', email: 'phone@example.com', phone: '13800000390', password: 'phone-pass-1', pin: '2468' }

const server = await startServer()
const browser = await launchBrowser()

/** Waits until the page has pulled the server's rows: its sync turn runs when the page becomes visible. */
async function pullUntil(page, selector) {
  await eventually(
    async () => {
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
      return page
        .locator(selector)
        .first()
        .waitFor({ timeout: 2000 })
        .then(
          () => true,
          () => false,
        )
    },
    { timeoutMs: 60000, intervalMs: 300 },
  )
}

const text = (page, selector) => page.locator(selector).first().innerText()

try {
  await registerByApi(server, user)
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, locale: 'zh-CN', timezoneId: TIME_ZONE })
  await skipNotifyExplainer(context)
  // the PIN keypad has journeys of its own; here every guarded screen is open
  await context.addInitScript(() => sessionStorage.setItem('tv_parent_pin_unlocked_until', String(Date.now() + 3_600_000)))
  const page = await context.newPage()
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/welcome$/)

  // Welcome: a birth year is a whole year from 1900 to this year.
  const thisYear = Number(new Intl.DateTimeFormat('en-CA', { timeZone: TIME_ZONE, year: 'numeric' }).format(new Date()))
  await page.fill('input[name=name]', '小雨')
  for (const year of ['1800', String(thisYear + 1), '20177', '2017.5']) {
    await page.fill('input[name=birth_year]', year)
    await page.click('button[type=submit]')
    assert.equal(await text(page, '.error-line'), `出生年份应为 1900 到 ${thisYear} 之间的整数`, `birth year ${year}`)
  }
  assert.match(page.url(), /\/app\/welcome$/, 'nothing was created')
  await page.fill('input[name=birth_year]', '2016')
  await page.click('button[type=submit]')
  await page.waitForURL(/\/app\/$/)

  // The family's second child, library and today's lessons arrive through the sync feed.
  const token = await page.evaluate(() => localStorage.getItem('tarnoveli_access_token'))
  const first = await eventually(async () => (await syncFeed(server, token)).find((r) => r.entity_type === 'child'))
  const firstId = first.entity_id
  const secondId = randomUUID()
  const { monday, today, weekDay } = localCalendar(TIME_ZONE)
  const { plan, lesson } = dayPlanRows({ monday, today, weekDay })
  const categoryId = randomUUID()
  const firstPlan = plan(firstId)
  const secondPlan = plan(secondId)
  await pushRows(
    server,
    token,
    [
      ['child', { id: secondId, name: '小川', sort_no: 1, status: 'active', salutation_preference: 'auto', birth_year: 2019, grade: '一年级', gender: 'male' }],
      ['course_category', { id: categoryId, name: '主科', sort_no: 0, source: 'user' }],
      [
        'course',
        { id: randomUUID(), name: '数学口算', category_id: categoryId, default_duration_minutes: 30, default_points: 10, source: 'user', status: 'active' },
      ],
      ['course', { id: randomUUID(), name: '钢琴练习', category_id: null, default_duration_minutes: 40, default_points: 20, source: 'user', status: 'active' }],
      ['week_plan', firstPlan],
      ['lesson', lesson(firstPlan, '数学口算', '09:00', '09:30', 10)],
      ['week_plan', secondPlan],
      ['lesson', lesson(secondPlan, '钢琴练习', '16:00', '16:40', 20)],
      ['lesson', lesson(secondPlan, '英语绘本', '17:00', '17:45', 15)],
    ],
    'phone-setup',
  )

  // Today on a phone: the pills come first and say whose day the overview shows; a tick crowns.
  await pullUntil(page, '[aria-label="宝贝切换"]')
  await page.locator('[aria-label="宝贝切换"] button', { hasText: '小雨' }).tap()
  await page.locator('[aria-label="数学口算，标记为已完成"]').tap()
  await page.waitForSelector('[data-testid="today-crown"]')
  assert.equal(await text(page, '[data-testid="today-crown"]'), '今日第一 · 小雨')
  assert.equal(await text(page, '[aria-label="今日概览"] h2'), '小雨 · 今日概览')
  assert.match(await text(page, '.hero-sub'), /^小雨 · /)
  const pillsTop = (await page.locator('[aria-label="宝贝切换"]').boundingBox()).y
  assert.ok(pillsTop < (await page.locator('[aria-label="今日概览"]').boundingBox()).y, 'the pills come before the overview')
  await page.screenshot({ path: artifactPath('phone-today-390.png'), fullPage: true })

  // Points: whose points they are, the switch, and a bounded adjustment.
  await page.goto(`${server.origin}/app/points`)
  await page.waitForSelector('[data-testid="points-owner"]')
  assert.equal(await text(page, '[data-testid="points-owner"]'), '小雨')
  await page.locator('[aria-label="选择兑换对象"] button', { hasText: '小川' }).first().tap()
  await eventually(async () => (await text(page, '[data-testid="points-owner"]')) === '小川')
  await page.fill('input[aria-label="分值"]', '999999999999')
  await page.fill('input[aria-label="备注"]', '手滑')
  await page.click('button:has-text("提交")')
  assert.equal(await text(page, '.form-error'), '单次最多调整 9999 分')
  await page.fill('input[aria-label="分值"]', '9999')
  await page.click('button:has-text("提交")')
  await eventually(async () => (await text(page, '[data-testid="balance"]')) === '9999')
  assert.ok((await page.evaluate(() => document.documentElement.scrollWidth)) <= 390, 'a large balance does not widen the page')
  await page.screenshot({ path: artifactPath('phone-points-390.png'), fullPage: true })

  // Administration: the cards keep their text readable; the forms refuse what makes no sense.
  await page.goto(`${server.origin}/app/admin?tab=children`)
  await page.waitForSelector('.child-card')
  assert.deepEqual(await layoutFaults(page), [], 'children cards at 390 px')
  await page.screenshot({ path: artifactPath('phone-admin-children-390.png'), fullPage: true })
  await page.goto(`${server.origin}/app/admin?tab=courses`)
  await page.waitForSelector('.course-card')
  assert.deepEqual(await layoutFaults(page), [], 'course cards at 390 px')
  await page.screenshot({ path: artifactPath('phone-admin-courses-390.png'), fullPage: true })
  // the family's own two courses beside the preset library its first download brought
  assert.equal(await page.locator('.course-card:has-text("预设课程")').count(), 7)
  const courses = await page.locator('.course-card').count()
  assert.equal(courses, 7 + 2)
  await page.click('button:has-text("+ 自定义课程")')
  await page.fill('input[name=course-name]', '围棋入门')
  const refusals = [
    ['30.5', '10', '课程时长需为 5 到 600 分钟的整数'],
    ['1', '10', '课程时长需为 5 到 600 分钟的整数'],
    ['45', '99999999', '课程积分需为 0 到 9999 的整数'],
  ]
  for (const [minutes, points, message] of refusals) {
    await page.fill('input[name=course-duration]', minutes)
    await page.fill('input[name=course-points]', points)
    await page.click('form.course-form button[type=submit]')
    assert.equal(await text(page, '.tv-error'), message, `${minutes} minutes, ${points} points`)
  }
  assert.equal(await page.locator('.course-card').count(), courses, 'no course was saved')
  await page.click('button:has-text("管理分类")')
  await page.fill('input[name=category-name]', ' 主科 ')
  await page.click('button:has-text("添加分类")')
  assert.equal(await text(page, '.tv-error'), '已有名为「主科」的分类')

  // The week editor by touch: a tap on a library card, then on a day, adds the lesson.
  await page.goto(`${server.origin}/app/schedule`)
  await page.locator('[aria-label="宝贝切换"] button', { hasText: '小雨' }).first().tap()
  const prev = await page.locator('button:has-text("‹ 上一周")').boundingBox()
  const next = await page.locator('button:has-text("下一周 ›")').boundingBox()
  assert.equal(Math.round(next.y), Math.round(prev.y), '"下一周 ›" stays on the week line')
  await page.locator('button:has-text("编辑课表")').tap()
  await page.waitForSelector('.library-card')
  assert.equal(await text(page, '.library header span'), '点选课程，再点日期的“排到这天”')
  await page.locator('.library-card', { hasText: '钢琴练习' }).tap()
  const tuesday = page.locator('.day-column[data-day="2"]')
  await tuesday.locator('button:has-text("排到这天")').tap()
  await tuesday.locator('.paper-card', { hasText: '钢琴练习' }).waitFor()
  assert.equal(await text(page, '.day-column[data-day="2"] .paper-card .time'), '09:00 - 09:40')
  // the day's "+": readable time boxes, and an end before the start refused as it is typed
  const wednesday = page.locator('.day-column[data-day="3"]')
  await wednesday.locator('button[aria-label="加课"]').tap()
  const startBox = await wednesday.locator('input[aria-label="开始时间"]').boundingBox()
  assert.ok(startBox.width >= 120, `the start box is wide enough for its time (${startBox.width} px)`)
  await wednesday.locator('input[aria-label="开始时间"]').fill('19:00')
  await wednesday.locator('input[aria-label="结束时间"]').fill('18:30')
  await wednesday.locator('input[aria-label="结束时间"]').dispatchEvent('change')
  assert.equal(await wednesday.locator('.tv-error').innerText(), '结束时间必须晚于开始时间（不支持跨午夜）')
  await page.screenshot({ path: artifactPath('phone-editor-390.png'), fullPage: true })
  await page.locator('.editor-actions button:has-text("保存课表")').tap()
  await eventually(async () =>
    (await syncFeed(server, token)).some((r) => r.entity_type === 'lesson' && r.payload?.course_name === '钢琴练习' && r.payload?.child_id === firstId),
  )

  // Settings: a refusal shows beside the card in use, in sight of its button, not at the page's top.
  await page.goto(`${server.origin}/app/settings`)
  await page.fill('input[name=day_start]', '22:00')
  await page.locator('button:has-text("保存设置")').tap()
  const refusal = page.locator('[data-testid="reminder-error"]')
  assert.equal(await refusal.innerText(), '课表时间轴的开始时间需早于结束时间')
  assert.ok(await refusal.isVisible(), 'the refusal is on screen beside the card')
  const below = (await refusal.boundingBox()).y - (await page.locator('button:has-text("保存设置")').boundingBox()).y
  assert.ok(below > 0 && below < 200, `the refusal lies just below the card's button (${below} px)`)

  // Every page at 360 px: no squeezed text, nothing wider than the screen; screenshots at each width.
  const pages = [
    ['today', '/app/', '.hero-sub'],
    ['schedule', '/app/schedule', '.week-label'],
    ['points', '/app/points', '[data-testid="balance"]'],
    ['promises', '/app/promises', '.new-button'],
    ['stats', '/app/stats', '.hero-title'],
    ['admin-children', '/app/admin?tab=children', '.child-card'],
    ['admin-courses', '/app/admin?tab=courses', '.course-card'],
    ['market', '/app/market', '.code-input'],
    ['settings', '/app/settings', '.hero-title'],
    ['account', '/app/account', '.hero-title'],
    ['ai', '/app/ai-schedule', '.hero-title'],
  ]
  const faults = []
  for (const width of [360, 390, 768, 1280]) {
    await page.setViewportSize({ width, height: width < 768 ? 800 : 900 })
    for (const [name, address, ready] of pages) {
      if (width !== 360 && !['today', 'points', 'schedule', 'admin-children'].includes(name)) continue
      await page.goto(`${server.origin}${address}`)
      await page.waitForSelector(ready)
      await page.waitForLoadState('networkidle')
      if (width === 360) faults.push(...(await layoutFaults(page)).map((f) => `${name}: ${f}`))
      await page.screenshot({ path: artifactPath(`phone-${name}-${width}.png`), fullPage: true })
    }
  }
  assert.deepEqual(faults, [], 'layout at 360 px')

  // Every theme in light and dark, on the points page at phone width.
  await page.setViewportSize({ width: 390, height: 844 })
  await page.goto(`${server.origin}/app/points`)
  await page.waitForSelector('[data-testid="balance"]')
  for (const theme of themeIds) {
    for (const mode of ['light', 'dark']) {
      await page.evaluate(
        ([t, m]) => {
          document.documentElement.setAttribute('data-theme', t)
          document.documentElement.setAttribute('data-color-mode', m)
        },
        [theme, mode],
      )
      await page.screenshot({ path: artifactPath(`phone-points-${theme}-${mode}.png`) })
    }
  }
  console.log('phone family journey passed')
} finally {
  await browser.close()
  await server.stop()
}
