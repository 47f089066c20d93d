// How the pages look, in Chromium and in the desktop shell: the Today header readable in every theme
// and colour mode (contrast measured on the pixels rendered behind its text) and clear of its picture
// at every width, also with a long title; the board's counts and the rail's labels on one line; the
// welcome picture sharp at its size; and the forms that check themselves in Chinese, without the
// browser's own warnings, clearing an earlier refusal on the next try.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { artifactPath, eventually, launchBrowser, repoRoot, startServer } from './lib/harness.mjs'
import { localCalendar, mailedCode, pushRows, registerByApi, signInOnPage, skipNotifyExplainer } from './lib/journeys.mjs'
import { pageHelpers, runShellJourney } from './lib/shell-harness.mjs'

const TIME_ZONE = 'Asia/Shanghai'
const MIN_CONTRAST = 4.5
// Every theme the theme store offers, in both colour modes.
const themeIds = [
  ...readFileSync(path.join(repoRoot, 'client/src/core/theme/themeStore.ts'), 'utf8')
    .match(/themeIds = \[([^\]]*)\]/)[1]
    .matchAll(/'(\w+)'/g),
].map((m) => m[1])
const user = { name: 'page_look', email: 'look@example.com', password: 'look-pass-1', pin: '1234' }
// Long names make a long title ("早上好，…、…同学") and squeeze the board's columns.
const names = ['欧阳诗涵欧阳诗涵欧阳诗涵欧阳诗涵', 'Maximiliane-Alexandrina-Hohen']

const server = await startServer()
const browser = await launchBrowser()

/** Boxes of the Today header's parts and of the sheet it lies on, in page coordinates. */
const heroBoxesScript = `(() => {
  const box = (selector) => {
    const r = document.querySelector(selector).getBoundingClientRect()
    return { left: r.left, top: r.top + scrollY, right: r.right, bottom: r.bottom + scrollY }
  }
  return {
    width: innerWidth,
    title: box('.page-hero .hero-title'),
    sub: box('.page-hero .hero-sub'),
    picture: box('.page-hero .hero-illustration'),
    sheet: box('.page-sheet'),
    band: box('.hero-band'),
    titleText: document.querySelector('.page-hero .hero-title').textContent,
  }
})()`

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom

function assertHeroClear(boxes, where) {
  const text = JSON.stringify(boxes)
  assert.ok(!overlap(boxes.title, boxes.picture), `${where}: the title runs under the picture ${text}`)
  assert.ok(!overlap(boxes.sub, boxes.picture), `${where}: the subtitle runs under the picture ${text}`)
  assert.ok(boxes.title.bottom <= boxes.sub.top, `${where}: the subtitle overlaps the title ${text}`)
  assert.ok(boxes.sub.bottom <= boxes.sheet.top, `${where}: the subtitle is pushed onto the sheet ${text}`)
  assert.ok(boxes.sub.bottom <= boxes.band.bottom, `${where}: the subtitle leaves the coloured band ${text}`)
}

/** A few animation frames: the frame measures the header on one and lays the page out again on the next. */
const settle = (page) =>
  page.evaluate(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((r) => requestAnimationFrame(r))
  })

/** The lowest contrast of the element's text colour against every pixel rendered behind its box. */
async function lowestContrast(page, decoder, selector) {
  const { colour, clip } = await page.evaluate((selector) => {
    const el = document.querySelector(selector)
    const r = el.getBoundingClientRect()
    return { colour: getComputedStyle(el).color, clip: { x: r.left, y: r.top, width: r.width, height: r.height } }
  }, selector)
  // the pixels under the text, with the text itself hidden
  const hide = ([selector, hidden]) => {
    const style = document.querySelector(selector).style
    if (hidden) style.setProperty('color', 'transparent', 'important')
    else style.removeProperty('color')
  }
  await page.evaluate(hide, [selector, true])
  const png = await page.screenshot({ clip })
  await page.evaluate(hide, [selector, false])
  return decoder.evaluate(
    async ({ base64, colour }) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob())
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height)
      const context = canvas.getContext('2d')
      context.drawImage(bitmap, 0, 0)
      const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height).data
      const [r, g, b, a = 1] = colour.match(/[\d.]+/g).map(Number)
      const channel = (c) => {
        const s = c / 255
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
      }
      const luminance = (rgb) => 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2])
      let lowest = Infinity
      for (let i = 0; i < pixels.length; i += 4) {
        const under = [pixels[i], pixels[i + 1], pixels[i + 2]]
        const text = [r, g, b].map((c, k) => a * c + (1 - a) * under[k])
        const [light, dark] = [luminance(text), luminance(under)].sort((x, y) => y - x)
        lowest = Math.min(lowest, (light + 0.05) / (dark + 0.05))
      }
      return lowest
    },
    { base64: png.toString('base64'), colour },
  )
}

/** Counts the browser's own validation warnings: with them a form never reaches its own checks. */
function countBrowserWarnings() {
  window.__browserWarnings = 0
  document.addEventListener('invalid', () => (window.__browserWarnings += 1), true)
}

/** Submits with the button and waits for the form's own refusal. */
async function refused(page, button, text) {
  await page.click(button)
  await page.waitForSelector(`[role=alert] >> text=${text}`)
}

try {
  const account = await registerByApi(server, { ...user, phone: '13700000000' })
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'zh-CN', timezoneId: TIME_ZONE })
  await context.addInitScript(countBrowserWarnings)
  await skipNotifyExplainer(context)
  const page = await context.newPage()
  page.on('dialog', (dialog) => dialog.accept())
  // The decoder has a context of its own: behind another page of its context, Chromium would draw the
  // measured page at one frame a second, and every frame it waits for would take that long.
  const decoder = await (await browser.newContext()).newPage()

  // A new family meets the welcome page: its picture is drawn sharp at its size, also on a 2x screen.
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/welcome$/)
  const picture = await page.$eval('.planner.large', async (img) => {
    await img.decode()
    const type = (await fetch(img.currentSrc)).headers.get('content-type') ?? ''
    return { type, natural: img.naturalWidth, shown: img.getBoundingClientRect().width }
  })
  assert.equal(picture.shown, 200)
  assert.ok(picture.type.startsWith('image/svg+xml') || picture.natural >= picture.shown * 2, `the welcome picture is ${JSON.stringify(picture)}`)

  // Two children with long names; the first has five lessons today.
  const { monday, today, weekDay } = localCalendar(TIME_ZONE)
  const childIds = names.map(() => randomUUID())
  const plan = { id: randomUUID(), child_id: childIds[0], week_start_date: monday, status: 'active' }
  const lessons = ['08:00', '09:00', '10:00', '11:00', '12:00'].map((start, i) => ({
    id: randomUUID(),
    week_plan_id: plan.id,
    child_id: childIds[0],
    lesson_date: today,
    week_day: weekDay,
    course_id: null,
    course_name: `课程${i + 1}`,
    start_time: start,
    end_time: `${start.slice(0, 2)}:40`,
    duration_minutes: 40,
    points: 2,
  }))
  await pushRows(server, account.access_token, [
    ...names.map((name, i) => ['child', { id: childIds[i], name, sort_no: i, status: 'active', salutation_preference: 'auto', birth_year: 2016 }]),
    ['week_plan', plan],
    ...lessons.map((lesson) => ['lesson', lesson]),
  ])
  // A page that starts before its first sync turn has brought the children finds none and shows the
  // welcome page: it is loaded again until the board shows both columns.
  const secondCount = page.locator('.board-column .count').nth(1)
  await eventually(
    async () => {
      await page.goto(`${server.origin}/app/`)
      await secondCount.or(page.locator('.welcome-page')).first().waitFor()
      return secondCount.isVisible()
    },
    { timeoutMs: 60000, intervalMs: 500 },
  )

  // The board at its narrowest side-by-side width: each count stays on one line beside a long name.
  await page.setViewportSize({ width: 1024, height: 900 })
  await settle(page)
  const counts = await page.$$eval('.board-column', (columns) =>
    columns.map((column) => {
      const count = column.querySelector('.count')
      const head = column.querySelector('.column-head')
      return {
        text: count.textContent,
        height: count.getBoundingClientRect().height,
        line: parseFloat(getComputedStyle(count).lineHeight),
        headFits: head.scrollWidth <= head.clientWidth,
      }
    }),
  )
  assert.deepEqual(
    counts.map((c) => c.text),
    ['0 / 5', '0 / 0'],
  )
  for (const c of counts) {
    assert.ok(c.height <= c.line + 0.5, `the count wraps: ${JSON.stringify(c)}`)
    assert.ok(c.headFits, `the column head overflows: ${JSON.stringify(c)}`)
  }
  await page.screenshot({ path: artifactPath('page-look-board.png') })

  // Every secondary entry of the rail shows its whole label.
  const labels = await page.$$eval('.rail-small-label', (spans) => spans.map((s) => ({ text: s.textContent, fits: s.scrollWidth <= s.clientWidth })))
  assert.deepEqual(
    labels.map((l) => l.text),
    ['宝贝', '课程库', '课表市场', '设置'],
  )
  for (const l of labels) assert.ok(l.fits, `the rail cuts "${l.text}"`)

  // The header keeps its long title and subtitle on the band and clear of the picture at every width.
  for (const width of [360, 480, 767, 768, 820, 1024, 1280, 1600]) {
    await page.setViewportSize({ width, height: 900 })
    await settle(page)
    const boxes = await page.evaluate(heroBoxesScript)
    assert.match(boxes.titleText, new RegExp(`${names[0]}、${names[1]}同学$`))
    assertHeroClear(boxes, `${width} px`)
    if (width === 360 || width === 820) await page.screenshot({ path: artifactPath(`page-look-today-${width}.png`) })
  }

  // Title and subtitle reach 4.5:1 against what is rendered under them, in every theme and mode, in both layouts.
  for (const width of [360, 1280]) {
    await page.setViewportSize({ width, height: 900 })
    for (const theme of themeIds) {
      for (const mode of ['light', 'dark']) {
        await page.evaluate(([theme, mode]) => Object.assign(document.documentElement.dataset, { theme, colorMode: mode }), [theme, mode])
        await settle(page)
        for (const selector of ['.page-hero .hero-title', '.page-hero .hero-sub']) {
          const contrast = await lowestContrast(page, decoder, selector)
          if (contrast < MIN_CONTRAST) await page.screenshot({ path: artifactPath('page-look-contrast-failure.png') })
          assert.ok(contrast >= MIN_CONTRAST, `${selector} in ${theme} ${mode} at ${width} px: ${contrast.toFixed(2)}:1`)
        }
      }
    }
  }
  await page.evaluate(() => Object.assign(document.documentElement.dataset, { theme: 'morning', colorMode: 'light' }))
  await page.setViewportSize({ width: 1280, height: 900 })

  // The children form: each refusal replaces the one before, a good save leaves none.
  await page.goto(`${server.origin}/app/admin?tab=children`)
  await page.click('text=+ 添加宝贝')
  await page.waitForSelector('[role=dialog] >> text=宝贝编辑')
  await page.keyboard.type(user.pin)
  await page.click('.pin-primary')
  await page.waitForSelector('input[name=child-name]')
  await refused(page, '.child-form button[type=submit]', '请填写名字')
  await page.fill('input[name=child-name]', '豆豆')
  await refused(page, '.child-form button[type=submit]', '请填写出生年份')
  await page.fill('input[name=child-birth-year]', '1800')
  const thisYear = await page.evaluate(() => new Date().getFullYear())
  await refused(page, '.child-form button[type=submit]', `出生年份应为 1900 到 ${thisYear} 之间的整数`)
  await page.fill('input[name=child-birth-year]', '2019')
  await page.click('.child-form button[type=submit]')
  await page.waitForSelector('.child-card >> text=豆豆')
  assert.equal(await page.locator('.admin-page [role=alert]').count(), 0)

  // The course library: the course and category forms.
  await page.click('[role=tab] >> text=课程库')
  await page.click('text=+ 自定义课程')
  await refused(page, '.course-form button[type=submit]', '请填写课程名')
  await page.fill('input[name=course-name]', '围棋')
  await page.fill('input[name=course-link]', 'ftp://example.com')
  await refused(page, '.course-form button[type=submit]', '课程链接需以 http:// 或 https:// 开头')
  await page.click('.course-form >> text=取消')
  await page.click('text=管理分类')
  await refused(page, 'text=添加分类', '请填写分类名')
  await page.fill('input[name=category-name]', '棋类')
  await page.click('text=添加分类')
  await page.waitForSelector('.category-box >> text=棋类')
  assert.equal(await page.locator('.admin-page [role=alert]').count(), 0)

  // The account page's password change, up to the point where it would end the sessions.
  await page.goto(`${server.origin}/app/account`)
  const mailsBefore = server.readMail(user.email).length
  await page.click('text=发送验证码')
  await page.waitForSelector('[role=status] >> text=验证码已发送')
  await refused(page, 'text=确认修改', '请输入验证码')
  await page.fill('input[name=account-code]', await mailedCode(server, user.email, mailsBefore))
  await page.fill('input[name=account-new-password]', '12345')
  await refused(page, 'text=确认修改', '新密码至少 6 位')

  // Points: the adjust and redeem forms.
  await page.goto(`${server.origin}/app/points`)
  await refused(page, '.row-form >> text=提交', '请输入大于 0 的分值')
  await page.fill('input[placeholder=分值]', '5')
  await refused(page, '.row-form >> text=提交', '请填写备注')
  await page.fill('input[placeholder="备注（必填）"]', '整理书桌')
  await page.click('.row-form >> text=提交')
  await page.waitForSelector('.entry >> text=整理书桌')
  assert.equal(await page.locator('.form-error').count(), 0)
  await page.click('[role=tab] >> text=兑换记录')
  await refused(page, '.row-form >> text=兑换', '请输入大于 0 的积分')

  // Promises: the new-promise form.
  await page.goto(`${server.origin}/app/promises`)
  await page.click('text=+ 发起新的小约定')
  await refused(page, '.panel >> text=保存', '请填写约定标题')
  await page.fill('input[placeholder=约定标题]', '读完一本书')
  await page.fill('input[placeholder=奖励积分]', '')
  await refused(page, '.panel >> text=保存', '请填写奖励积分')
  await page.fill('input[placeholder=奖励积分]', '10')
  await page.click('.panel >> text=保存')
  await page.waitForSelector('.promise-card >> text=读完一本书')
  assert.equal(await page.locator('.promises-page [role=alert]').count(), 0)

  // Settings (still unlocked by the PIN typed above): the reminder form's number fields.
  await page.goto(`${server.origin}/app/settings`)
  await page.fill('input[name=lead-0]', '')
  await refused(page, 'text=保存设置', '提醒提前分钟数需为 0-120 的整数')
  await page.fill('input[name=lead-0]', '15')
  await page.click('text=保存设置')
  await page.waitForSelector('.reminder-form >> text=已保存')
  assert.equal(await page.locator('[role=alert]').count(), 0)

  assert.equal(await page.evaluate(() => window.__browserWarnings), 0, 'the browser showed its own warnings')
  await context.close()

  // The shell's window: the same header with its long title, clear of the picture and on the band.
  const script = `${pageHelpers}
journey(async () => {
  await signIn(${JSON.stringify(user.name)}, ${JSON.stringify(user.password)})
  // the title once the children are listed, the subtitle once today's lessons are read
  await until(() => location.hash === '#/' && document.querySelector('.page-hero .hero-title')?.textContent.endsWith('同学'))
  await until(() => document.querySelector('.page-hero .hero-sub').textContent.includes('今天'))
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r))))
  report({ done: true, boxes: ${heroBoxesScript} })
}, () => ({}))
`
  const result = await runShellJourney({ args: [`--api-base=${server.apiBase}`], script, timeoutMs: 90000, screenshotName: 'page-look-shell.png' })
  // the children form above added a third child between the two
  for (const name of names) assert.ok(result.boxes.titleText.includes(name), result.boxes.titleText)
  assertHeroClear(result.boxes, `the shell at ${result.boxes.width} px`)
} finally {
  await browser.close()
  await server.stop()
}
console.log('page look journey passed')
