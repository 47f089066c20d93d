// An account disabled while its access token ran out: the next request meets an expired token, the
// refresh learns the account is disabled, and the sign-in page shows the disabled notice with the
// contact address, not "登录已过期".
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { launchBrowser, startServer } from './lib/harness.mjs'
import { expectSignedOut, registerByApi, signInOnPage } from './lib/journeys.mjs'

const server = await startServer({ args: ['--contact-email', 'help@tarnoveli.example'] })
const browser = await launchBrowser()
const user = { name: 'disabled_parent', email: 'disabled@example.com', password: 'pass-word' }
const sql = (statement) => execFileSync('sqlite3', [path.join(server.dataDir, 'tarnoveli.db'), statement])

try {
  await registerByApi(server, { ...user, phone: '13900000001' })
  const context = await browser.newContext({ viewport: { width: 1024, height: 800 }, locale: 'zh-CN' })
  const page = await context.newPage()
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/welcome$/)

  sql(`UPDATE accounts SET disabled = 1 WHERE username = '${user.name}'`)
  sql("UPDATE tokens SET expires_at = 0 WHERE kind = 'access'")
  await expectSignedOut(page, 'disabled')
  await page.waitForSelector('text=账号已被禁用，请联系管理人员：help@tarnoveli.example')
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnoveli_access_token')), null)
  await context.close()
} finally {
  await browser.close()
  await server.stop()
}
console.log('signin disabled journey passed')
