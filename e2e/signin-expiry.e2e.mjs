// A session that the server stops accepting ends on the sign-in page with the reason, and signing in
// again brings the user back. The server runs with token lifetimes of a few seconds.
import assert from 'node:assert/strict'
import { eventually, launchBrowser, startServer } from './lib/harness.mjs'

const server = await startServer({ args: ['--access-token-ttl', '2', '--refresh-token-ttl', '3'] })
const browser = await launchBrowser()
const user = { name: 'expiring_parent', email: 'expiring@example.com', password: 'pass-word' }

async function post(path, body) {
  const res = await fetch(`${server.apiBase}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
  const envelope = await res.json()
  assert.equal(envelope.code, 0, `${path}: ${JSON.stringify(envelope)}`)
  return envelope.data
}

try {
  await post('/auth/email-code', { purpose: 'register', email: user.email })
  const code = await eventually(() => server.readMail(user.email).length > 0 && server.latestCode(user.email))
  await post('/auth/register', {
    username: user.name,
    password: user.password,
    email: user.email,
    phone: '13900000000',
    email_code: code,
    parent_pin: '1234',
    device_id: 'setup',
    device_name: 'setup',
  })

  const context = await browser.newContext({ viewport: { width: 1024, height: 800 }, locale: 'zh-CN' })
  const page = await context.newPage()
  await page.goto(`${server.origin}/app/login`)
  await page.fill('input[name=account]', user.name)
  await page.fill('input[name=password]', user.password)
  await page.click('button.login-submit')
  await page.waitForURL(/\/app\/welcome$/)

  // Both tokens run out; the next request the page makes meets a 401, the refresh fails too.
  await new Promise((r) => setTimeout(r, 4000))
  await page.reload()
  await page.waitForURL(/\/app\/login\?reason=expired$/, { timeout: 20000 })
  await page.waitForSelector('text=登录已过期，请重新登录')
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnoveli_access_token')), null)

  await page.fill('input[name=account]', user.name)
  await page.fill('input[name=password]', user.password)
  await page.click('button.login-submit')
  await page.waitForURL(/\/app\/welcome$/)
  await context.close()
} finally {
  await browser.close()
  await server.stop()
}
console.log('signin expiry journey passed')
