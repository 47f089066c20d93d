// Every route of the web UI loads when opened directly and when reloaded, under /app/ and at the
// root, two levels deep included (the links people share, such as /app/market/abc); the sign-in form
// on the way checks itself in Chinese; signed in, the sign-in address and an unknown one lead on.
import assert from 'node:assert/strict'
import { launchBrowser, startServer } from './lib/harness.mjs'
import { registerByApi, signInOnPage } from './lib/journeys.mjs'

const ROUTES = [
  '/',
  '/schedule',
  '/stats',
  '/points',
  '/login',
  '/welcome',
  '/admin',
  '/settings',
  '/promises',
  '/account',
  '/market',
  '/market/abc',
  '/competition/xyz',
  '/ai-schedule',
]

const server = await startServer()
const browser = await launchBrowser()
const user = { name: 'deep_routes', email: 'deep@example.com', password: 'pass-word' }

try {
  await registerByApi(server, { ...user, phone: '13900000002' })
  const context = await browser.newContext({ viewport: { width: 1024, height: 800 }, locale: 'zh-CN' })
  const page = await context.newPage()
  const failures = []
  page.on('response', (response) => {
    if (response.status() >= 400 && !response.url().includes('/api/')) failures.push(`${response.status()} ${response.url()}`)
  })
  // a reload aborts what the page before it was still fetching: that is no missing asset
  page.on('requestfailed', (request) => {
    if (!request.url().includes('/api/') && request.failure()?.errorText !== 'net::ERR_ABORTED') failures.push(`failed ${request.url()}`)
  })

  // The form checks itself in Chinese (never the browser's own English warning), and each try
  // replaces the error of the one before.
  await page.goto(`${server.origin}/app/login`)
  await page.click('button.login-submit')
  await page.waitForSelector('[role=alert] >> text=请输入账号')
  await page.fill('input[name=account]', user.name)
  await page.click('button.login-submit')
  await page.waitForSelector('[role=alert] >> text=请输入密码')
  assert.equal(await page.locator('[role=alert]').count(), 1)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/welcome$/)
  await page.fill('input[name=name]', '小米')
  await page.click('button[type=submit]')
  await page.waitForURL(/\/app\/$/)

  for (const prefix of ['/app', '']) {
    for (const route of ROUTES) {
      const address = `${server.origin}${prefix}${route}`
      for (const open of [() => page.goto(address), () => page.reload()]) {
        failures.length = 0
        await open()
        // the application mounted: its frame is in the page
        await page.waitForSelector('#app .app-shell')
        assert.deepEqual(failures, [], address)
      }
    }
  }

  // Signed in, the sign-in address opens the start page; an address no page has says so.
  await page.goto(`${server.origin}/app/login`)
  await page.waitForURL(/\/app\/$/)
  await page.goto(`${server.origin}/app/nope-page`)
  assert.equal(await page.textContent('#app h1'), '页面不存在')
  await page.click('text=回到今日')
  await page.waitForURL(/\/app\/$/)
  await context.close()
} finally {
  await browser.close()
  await server.stop()
}
console.log('deep routes journey passed')
