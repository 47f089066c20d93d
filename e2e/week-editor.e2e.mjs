// A family builds a child's week in Chromium against the real server: unlock the editor with the
// parent PIN (a wrong PIN first), see all seven days at 1280 px, drag two library courses onto today
// (the second onto the first lesson), see the automatic placement and a refused overlap, save,
// reload, see the lessons on the Today page and on a second device after a sync turn; export the ".tv" file and import it into the other child; compare the two children;
// and switching child while editing never saves into the other child.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { artifactPath, eventually, launchBrowser, startServer } from './lib/harness.mjs'
import { localCalendar, pushRows, registerByApi, signInOnPage, syncFeed } from './lib/journeys.mjs'

const TIME_ZONE = 'Asia/Shanghai'
const server = await startServer()
const browser = await launchBrowser()
const user = { name: 'week_family', email: 'week@example.com', password: 'week-pass-1', pin: '2468' }

async function newPage(width) {
  const context = await browser.newContext({ viewport: { width, height: 900 }, locale: 'zh-CN', timezoneId: TIME_ZONE, acceptDownloads: true })
  return context.newPage()
}

async function signIn(page) {
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/$/)
}

async function reopenUntil(page, check) {
  await eventually(
    async () => {
      await page.reload()
      await page.waitForLoadState('networkidle')
      return check()
    },
    { timeoutMs: 60000, intervalMs: 500 },
  )
}

const noticeText = (page) => page.locator('.notice').textContent()
const weekCards = (page) => page.locator('.week-lesson .lesson-name').allTextContents()

try {
  // The family, its two children and a small course library arrive on the server from a first device.
  const registered = await registerByApi(server, { ...user, phone: '13900000000' })
  const token = registered.access_token
  const xiaomi = randomUUID()
  const doudou = randomUUID()
  const course = (name, minutes, points) => ({
    id: randomUUID(),
    name,
    category_id: null,
    default_duration_minutes: minutes,
    default_points: points,
    remark: null,
    source: 'user',
    status: 'active',
  })
  await pushRows(
    server,
    token,
    [
      ['child', { id: xiaomi, name: '小米', sort_no: 1, status: 'active', salutation_preference: 'auto', birth_year: 2016 }],
      ['child', { id: doudou, name: '豆豆', sort_no: 2, status: 'active', salutation_preference: 'auto', birth_year: 2018 }],
      ['course', course('数学', 45, 3)],
      ['course', course('英语', 30, 2)],
    ],
    'week-setup',
  )

  const { monday, weekDay } = localCalendar(TIME_ZONE)
  const page = await newPage(1280)
  await signIn(page)
  const second = await newPage(1280) // the second device is already signed in when the week changes
  await signIn(second)

  await page.goto(`${server.origin}/app/schedule`)
  await page.waitForSelector('.week-grid')
  assert.equal(await page.textContent('.hero-title'), '小米的周课表')

  // The editor opens only behind the parent PIN; a wrong PIN is refused first.
  await page.click('button:has-text("编辑课表")')
  await page.waitForSelector('.pin-layer')
  await page.fill('input[name=pin-digits]', '1111')
  await page.press('input[name=pin-digits]', 'Enter')
  await page.waitForSelector('.pin-error')
  assert.equal(await page.textContent('.pin-error'), '家长码不正确')
  await page.fill('input[name=pin-digits]', user.pin)
  await page.press('input[name=pin-digits]', 'Enter')
  await page.waitForSelector('.editor-view')
  assert.equal(await page.textContent('.hero-title'), '编排课表')

  // All seven days are in view at a laptop's width: a weekend lesson needs no scrolling.
  const strip = await page.locator('.day-strip').boundingBox()
  const columns = await page.locator('.day-column').evaluateAll((all) => all.map((c) => c.getBoundingClientRect().toJSON()))
  assert.equal(columns.length, 7)
  for (const c of columns) assert.ok(c.left >= strip.x && c.right <= strip.x + strip.width && c.right <= 1280, JSON.stringify({ strip, columns }))
  assert.equal(await page.locator('[aria-label=星期翻页]').count(), 0, 'nothing to page through')

  // Two courses dragged onto today: 09:00 and, after the 45-minute lesson's 10-minute rest, 09:55;
  // the second lands on the first lesson's card, which is as much the day as its empty space.
  const today = page.locator(`.day-column[data-day="${weekDay}"]`)
  await page.locator('.library-card', { hasText: '数学' }).dragTo(today)
  assert.equal(await noticeText(page), '已排在 09:00')
  await page.locator('.library-card', { hasText: '英语' }).dragTo(today.locator('.paper-card'))
  assert.equal(await noticeText(page), '已排在 09:55，与上一节课间隔 10 分钟')
  assert.deepEqual(await today.locator('.paper-card .time').allTextContents(), ['09:00 - 09:45', '09:55 - 10:25'])
  // Dragged text that is not a library course changes nothing.
  await today.evaluate((column) => {
    const data = new DataTransfer()
    data.setData('text/plain', '数学')
    column.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }))
  })
  assert.equal(await today.locator('.paper-card').count(), 2)

  // Moving English into maths' time is refused by the lesson dialog.
  await today.locator('.paper-card', { hasText: '英语' }).click()
  await page.fill('[role=dialog] input[aria-label=开始时间]', '09:30')
  await page.fill('[role=dialog] input[aria-label=结束时间]', '10:00')
  await page.click('[role=dialog] button:has-text("保存本节课")')
  assert.equal(await page.textContent('.dialog-error'), '与「数学」09:00-09:45 重叠')
  await page.click('[role=dialog] button:has-text("取消")')
  await page.screenshot({ path: artifactPath('week-editor-1280.png') })

  await page.click('button:has-text("保存本周课表")')
  await page.waitForSelector('.week-grid')
  assert.deepEqual(await weekCards(page), ['数学', '英语'])
  await page.reload()
  await page.waitForSelector('.week-lesson')
  assert.deepEqual(await weekCards(page), ['数学', '英语'])

  // The Today page shows the new lessons; the second device sees them after a sync turn.
  await page.goto(`${server.origin}/app/`)
  await page.waitForSelector('text=数学')
  await second.goto(`${server.origin}/app/schedule`)
  await reopenUntil(second, async () => (await weekCards(second)).join() === '数学,英语')

  // Export the week to a ".tv" file.
  await page.goto(`${server.origin}/app/schedule`)
  await page.click('button:has-text("编辑课表")') // unlocked minutes ago: no PIN dialog this time
  await page.waitForSelector('.editor-view')
  assert.equal(await page.locator('.pin-layer').count(), 0)
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("导出课表")')])
  assert.equal(download.suggestedFilename(), `课表-${monday.replaceAll('-', '')}.tv`)
  const filePath = artifactPath('week-export.tv')
  await download.saveAs(filePath)
  const exported = JSON.parse(readFileSync(filePath, 'utf8'))
  assert.equal(exported.kind, 'schedule-export')
  assert.deepEqual(
    exported.lessons.map((l) => [l.course_name, l.start_time]),
    [
      ['数学', '09:00'],
      ['英语', '09:55'],
    ],
  )
  await page.click('button:has-text("取消")')

  // Import it into the other child and save.
  await page.click('[aria-label="宝贝切换"] >> text=豆豆 · 本周')
  await page.waitForFunction(() => document.querySelector('.hero-title')?.textContent === '豆豆的周课表')
  await page.click('button:has-text("编辑课表")')
  await page.waitForSelector('.editor-view')
  await page.setInputFiles('input[type=file]', filePath)
  await page.waitForSelector('.plan-notice')
  // the notice names the save button as this width shows it
  assert.equal(await page.textContent('.plan-notice'), '已导入 2 节课，点“保存本周课表”后生效')
  await page.click('button:has-text("保存本周课表")')
  await page.waitForSelector('.week-grid')
  assert.deepEqual(await weekCards(page), ['数学', '英语'])

  // Switching child while editing drops the unsaved change and never saves it into the other child.
  await page.click('button:has-text("编辑课表")')
  await page.locator('.library-card', { hasText: '数学' }).dragTo(page.locator(`.day-column[data-day="${weekDay}"]`))
  await page.click('[aria-label="宝贝切换"] >> text=小米 · 本周')
  await page.waitForSelector('text=放弃未保存的修改？')
  await page.click('button:has-text("放弃修改")')
  await page.waitForFunction(() => document.querySelector('.hero-title')?.textContent === '小米的周课表')
  assert.deepEqual(await weekCards(page), ['数学', '英语'])
  const lessonsByChild = async () => {
    const live = (await syncFeed(server, token)).filter((r) => r.entity_type === 'lesson' && !r.deleted)
    return [xiaomi, doudou].map((id) => live.filter((r) => r.payload.child_id === id).length)
  }
  await eventually(async () => (await lessonsByChild()).join() === '2,2', { timeoutMs: 20000 })

  // The two children side by side share both slots.
  await page.click('button:has-text("宝贝对比")')
  await page.waitForSelector('.summary-card.common')
  assert.equal(await page.textContent('.summary-card.common'), '共同时段2 个')
  for (const width of [767, 768, 1023, 1024]) {
    await page.setViewportSize({ width, height: 900 })
    await page.screenshot({ path: artifactPath(`week-compare-${width}.png`), fullPage: true })
  }
  await page.click('button:has-text("单宝贝")')
  await page.waitForSelector('.week-grid')
  for (const width of [767, 768, 1023, 1024]) {
    await page.setViewportSize({ width, height: 900 })
    await page.screenshot({ path: artifactPath(`week-view-${width}.png`), fullPage: true })
  }
  console.log('week editor journey passed')
} finally {
  await browser.close()
  await server.stop()
}
