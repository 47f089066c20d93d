// A session that the server stops accepting ends on the sign-in page with the reason, and signing in
// again brings the user back. The server runs with token lifetimes of a few seconds.
import assert from 'node:assert/strict'
import { launchBrowser, startServer } from './lib/harness.mjs'
import { expectSignedOut, registerByApi, signInOnPage } from './lib/journeys.mjs'

const server = await startServer({ args: ['--access-token-ttl', '2', '--refresh-token-ttl', '3'] })
const browser = await launchBrowser()
const user = { name: 'expiring_parent', email: 'expiring@example.com', password: 'pass-word' }

try {
  await registerByApi(server, { ...user, phone: '13900000000' })

  const context = await browser.newContext({ viewport: { width: 1024, height: 800 }, locale: 'zh-CN' })
  const page = await context.newPage()
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/welcome$/)

  // Both tokens run out; the next request the page makes meets a 401, the refresh fails too.
  await new Promise((r) => setTimeout(r, 4000))
  await expectSignedOut(page)
  await page.waitForSelector('text=登录已过期，请重新登录')
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnoveli_access_token')), null)

  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/welcome$/)
  await context.close()
} finally {
  await browser.close()
  await server.stop()
}
console.log('signin expiry journey passed')
