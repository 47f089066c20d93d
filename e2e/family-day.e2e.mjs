// A family's first day in Chromium against the real server: register, create the first child on the
// welcome page, receive today's lessons through the server's sync feed, tick two of them off, see the
// crown and the points, and see the ticks from a second browser signed in to the same account.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { artifactPath, eventually, launchBrowser, startServer } from './lib/harness.mjs'
import { dayPlanRows, fillRegisterForm, localCalendar, mailedCode, pushRows, signInOnPage, syncFeed } from './lib/journeys.mjs'

const TIME_ZONE = 'Asia/Shanghai'
const server = await startServer()
const browser = await launchBrowser()
const user = { name: 'family_day', email: 'day@example.com', password: 'day-pass-1', pin: '2468' }

async function newPage(width) {
  const context = await browser.newContext({ viewport: { width, height: 900 }, locale: 'zh-CN', timezoneId: TIME_ZONE })
  return context.newPage()
}

/** The page reads the store when it opens; reopen it until the pulled lessons are there. */
async function reopenUntil(page, selector) {
  await eventually(
    async () => {
      await page.reload()
      return page
        .locator(selector)
        .first()
        .waitFor({ timeout: 3000 })
        .then(
          () => true,
          () => false,
        )
    },
    { timeoutMs: 60000, intervalMs: 500 },
  )
}

try {
  // Register through the sign-in page; a new family lands on the welcome page.
  const page = await newPage(1280)
  await page.goto(`${server.origin}/app/login`)
  await page.click('text=没有账号？注册一个')
  await page.fill('input[name=email]', user.email)
  await page.click('button.code-button')
  const code = await mailedCode(server, user.email)
  await fillRegisterForm(page, { ...user, code, phone: '13800000000' })
  await page.click('button.login-submit')
  await page.waitForURL(/\/app\/welcome$/)

  // The first child: the preview follows the name, the profile opens the Today page.
  assert.equal(await page.textContent('h1'), '先认识你的宝贝')
  await page.fill('input[name=name]', '小米')
  await page.selectOption('select[name=salutation]', 'nickname')
  assert.match(await page.locator('select[name=salutation] option[value=nickname]').textContent(), /^叫昵称：.+，小米$/)
  await page.screenshot({ path: artifactPath('family-day-welcome.png') })
  await page.click('button[type=submit]')
  await page.waitForURL(/\/app\/$/)
  await page.waitForSelector('text=今天没有课程')
  assert.match(await page.textContent('.hero-title'), /，小米$/)

  // The child reaches the server by the background push; today's lessons come back by the feed.
  const token = await page.evaluate(() => localStorage.getItem('tarnoveli_access_token'))
  const child = await eventually(async () => (await syncFeed(server, token)).find((r) => r.entity_type === 'child'))
  const firstId = child.entity_id
  const secondId = randomUUID()
  const { monday, today, weekDay } = localCalendar(TIME_ZONE)
  const { plan, lesson } = dayPlanRows({ monday, today, weekDay })
  const firstPlan = plan(firstId)
  const secondPlan = plan(secondId)
  await pushRows(
    server,
    token,
    [
      ['child', { id: secondId, name: '豆豆', sort_no: 1, status: 'active', salutation_preference: 'auto', birth_year: 2016 }],
      ['week_plan', firstPlan],
      ['lesson', lesson(firstPlan, '数学', '09:00', '09:40', 2)],
      ['lesson', lesson(firstPlan, '英语', '10:00', '10:30', 2)],
      ['lesson', lesson(firstPlan, '阅读', '19:00', '19:20', 1)],
      ['week_plan', secondPlan],
      ['lesson', lesson(secondPlan, '钢琴', '16:00', '16:45', 3)],
    ],
    'family-day-setup',
  )

  // Two children on a wide window: the board, one column each.
  const firstCard = (i) => `#cmp-${firstId}-${i}`
  await reopenUntil(page, firstCard(2))
  assert.match(await page.textContent('.head-row'), /2 个宝贝 · 并排看今天/)
  assert.equal(await page.locator('.board-column').count(), 2)
  assert.equal(await page.locator('img[alt="今日第一"]').count(), 0, 'nobody has done anything yet')

  for (const i of [0, 1]) {
    await page.click(firstCard(i))
    await page.waitForSelector(`${firstCard(i)}[aria-label$="标记为未完成"]`)
  }
  const firstColumn = page.locator('.board-column').first()
  assert.match(await firstColumn.textContent(), /2 \/ 3/)
  assert.match(await firstColumn.textContent(), /今日完成率 67%/)
  assert.equal(await firstColumn.locator('img[alt="今日第一"]').count(), 1)
  assert.equal(await page.locator('.board-column').nth(1).locator('img[alt="今日第一"]').count(), 0)
  await page.screenshot({ path: artifactPath('family-day-board.png') })

  // One child at a time: the rail shows the points earned by the two ticks.
  await page.click('[aria-label="查看模式"] >> text=单人')
  await page.reload()
  await page.waitForSelector('.rail .balance')
  assert.equal(await page.textContent('.rail .balance'), '4 积分')
  assert.equal(await page.textContent('.rail .to-gain'), '今日还可获得 1 积分')
  assert.match(await page.textContent('.rail .next-title'), /阅读/)

  // Both ticks are on the server, and a second browser signed in to the account sees them.
  await eventually(async () => (await syncFeed(server, token)).filter((r) => r.entity_type === 'lesson_completion' && !r.deleted).length === 2)
  const other = await newPage(1280)
  await other.goto(`${server.origin}/app/login`)
  await signInOnPage(other, user.name, user.password)
  await other.waitForURL(/\/app\/$/)
  await reopenUntil(other, `${firstCard(1)}[aria-label$="标记为未完成"]`)
  assert.match(await other.locator('.board-column').first().textContent(), /2 \/ 3/)
  assert.equal(await other.locator('.board-column').first().locator('img[alt="今日第一"]').count(), 1)
  await other.screenshot({ path: artifactPath('family-day-second-device.png') })

  // One pixel below the board's width the page shows one child at a time with the child pills.
  await other.setViewportSize({ width: 1023, height: 900 })
  await other.evaluate(() => sessionStorage.clear())
  await other.reload()
  await other.waitForSelector('[role=tablist][aria-label="宝贝切换"]')
  assert.equal(await other.locator('.board').count(), 0)
  assert.equal(await other.locator('[aria-label="查看模式"]').count(), 0)
  assert.match(await other.textContent('[aria-label="下一节"]'), /阅读/)
  await other.screenshot({ path: artifactPath('family-day-narrow.png') })
  console.log('family day journey passed')
} finally {
  await browser.close()
  await server.stop()
}
