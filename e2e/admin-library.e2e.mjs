// The administration page in Chromium against the real server: a second child added behind the parent
// PIN, a child edited and deleted (the current badge moves), a category and a course with a web link,
// and the refusal to delete a category that still holds a course.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { artifactPath, eventually, launchBrowser, startServer } from './lib/harness.mjs'
import { apiCall, pushRows, registerByApi, signInOnPage } from './lib/journeys.mjs'

const server = await startServer()
const browser = await launchBrowser()
const user = { name: 'admin_parent', email: 'admin@example.com', password: 'admin-pass-1', pin: '2580' }

async function feed(token) {
  const page = await apiCall(server, 'GET', '/sync/changes?cursor=0&limit=500', undefined, token)
  return page.items
}

try {
  const account = await registerByApi(server, { ...user, phone: '13700000000' })
  const firstId = randomUUID()
  await pushRows(server, account.access_token, [
    ['child', { id: firstId, name: '小米', sort_no: 0, status: 'active', birth_year: 2016, salutation_preference: 'auto' }],
  ])

  const context = await browser.newContext({ viewport: { width: 1180, height: 900 }, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' })
  const page = await context.newPage()
  page.on('dialog', (dialog) => dialog.accept())
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/$/)

  // The address gains the tab; adding a child asks for the PIN once.
  await page.goto(`${server.origin}/app/admin`)
  await page.waitForURL(/\/app\/admin\?tab=children$/)
  await page.waitForSelector('.child-card >> text=小米')
  await page.click('text=+ 添加宝贝')
  await page.waitForSelector('[role=dialog] >> text=宝贝编辑')
  await page.screenshot({ path: artifactPath('admin-pin.png') })
  await page.keyboard.type('1111')
  await page.click('.pin-primary')
  await page.waitForSelector('[role=dialog] >> text=家长码不正确')
  await page.keyboard.type(user.pin)
  await page.click('.pin-primary')
  await page.waitForSelector('input[name=child-name]')
  await page.fill('input[name=child-name]', '豆豆')
  await page.fill('input[name=child-birth-year]', '2019')
  await page.selectOption('select[name=child-gender]', 'female')
  await page.click('.child-form button[type=submit]')
  await page.waitForSelector('.child-card >> text=豆豆')
  assert.match(await page.locator('.child-card', { hasText: '豆豆' }).textContent(), /女孩/)

  // Select the new child, edit the first one without a second PIN question.
  await page.click('.child-card >> text=豆豆')
  await page.waitForSelector('.child-card.current >> text=豆豆')
  await page.locator('.child-card', { hasText: '小米' }).locator('text=编辑').click()
  assert.equal(await page.locator('[role=dialog]').count(), 0)
  await page.fill('input[name=child-grade]', '四年级')
  await page.click('.child-form button[type=submit]')
  await page.waitForSelector('.child-card >> text=四年级')
  await page.screenshot({ path: artifactPath('admin-children.png'), fullPage: true })

  // Deleting the current child moves the badge to the first one.
  await page.locator('.child-card', { hasText: '豆豆' }).locator('text=删除').click()
  await eventually(async () => (await page.locator('.child-card').count()) === 1)
  await page.waitForSelector('.child-card.current >> text=小米')

  // The course library: a category, a course with its web link, then the refused category delete.
  await page.click('role=tab[name=课程库]')
  await page.waitForURL(/tab=courses$/)
  await page.click('text=管理分类')
  await page.fill('input[name=category-name]', '小学数学')
  await page.click('text=添加分类')
  await page.waitForSelector('.category-box >> text=0 门课')
  await page.click('text=+ 自定义课程')
  await page.fill('input[name=course-name]', '口算')
  await page.selectOption('select[name=course-category]', { label: '小学数学' })
  await page.fill('input[name=course-duration]', '30')
  await page.fill('input[name=course-link]', 'https://learn.example/kousuan')
  await page.click('.course-form button[type=submit]')
  await page.waitForSelector('.course-card >> text=小学数学 · 口算')
  assert.equal(await page.textContent('.course-line'), '30 分钟 · 10 积分 · 自定义')
  await page.locator('.category-box li', { hasText: '小学数学' }).locator('text=删除').click()
  await page.waitForSelector('[role=alert] >> text=该分类下仍有 1 门课程，请先移除或归档课程')
  await page.screenshot({ path: artifactPath('admin-courses.png'), fullPage: true })

  // Editing the course shows its stored link; everything reached the server.
  await page.locator('.course-card').locator('text=编辑').click()
  await eventually(async () => (await page.inputValue('input[name=course-link]')) === 'https://learn.example/kousuan')
  await page.click('.course-form >> text=取消')
  const items = await eventually(
    async () => {
      const all = await feed(account.access_token)
      const has = (type, name) => all.some((i) => i.entity_type === type && i.payload?.name === name)
      return has('course', '口算') &&
        has('course_category', '小学数学') &&
        !all.some((i) => i.entity_type === 'child' && i.payload?.name === '豆豆' && !i.deleted_at)
        ? all
        : null
    },
    { timeoutMs: 20000, intervalMs: 300 },
  )
  assert.ok(items.some((i) => i.entity_type === 'child' && i.payload?.grade === '四年级'))
  await context.close()
} finally {
  await browser.close()
  await server.stop()
}
console.log('admin library journey passed')
