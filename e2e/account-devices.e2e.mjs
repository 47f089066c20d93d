// The account page in Chromium against the real server, two browsers signed in as one user: A removes
// B, whose next request ends on the sign-in page; a password change by the mailed code signs every
// device out; "退出全部设备" reloads into the sign-in page.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { artifactPath, launchBrowser, startServer } from './lib/harness.mjs'
import { expectSignedOut, mailedCode, pushRows, registerByApi, signInOnPage } from './lib/journeys.mjs'

const server = await startServer()
const browser = await launchBrowser()
const user = { name: 'account_parent', email: 'account@example.com', password: 'first-pass-1' }

async function signedIn(password) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 900 }, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' })
  const page = await context.newPage()
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, password)
  await page.waitForURL(/\/app\/$/)
  const deviceId = await page.evaluate(() => localStorage.getItem('tarnoveli_device_id'))
  return { context, page, deviceId }
}

try {
  const account = await registerByApi(server, { ...user, phone: '13600000000' })
  // Pushed in another order than the stores': the status table follows the server's key order.
  await pushRows(server, account.access_token, [
    ['user_pref', { id: account.user.id, theme_id: 'forest' }],
    ['course_category', { id: randomUUID(), name: '数学', sort_no: 0 }],
    ['child', { id: randomUUID(), name: '小米', sort_no: 0, status: 'active', salutation_preference: 'auto', birth_year: 2017 }],
  ])

  const a = await signedIn(user.password)
  const b = await signedIn(user.password)
  const listed = a.page.waitForResponse((r) => r.url().endsWith('/me/devices'))
  await a.page.goto(`${server.origin}/app/account`)
  const devices = (await (await listed).json()).data
  assert.equal(devices.length, 3) // registration, A and B
  const bRow = a.page.locator('.device').nth(devices.findIndex((d) => d.device_id === b.deviceId))
  // Times come in the family zone with their offset and are shown as the server wrote them.
  const bSeen = devices.find((d) => d.device_id === b.deviceId).last_seen_at
  assert.match(bSeen, /\+08:00$/)
  assert.match(await bRow.textContent(), new RegExp(`最近活跃 ${bSeen.slice(0, 10)} ${bSeen.slice(11, 16)}`))
  await a.page.waitForSelector('.tables >> text=宝贝')
  assert.deepEqual(await a.page.locator('.tables tbody tr td:first-child').allTextContents(), ['宝贝', '课程分类', '偏好设置'])
  assert.equal(await a.page.textContent('.healthy'), '正常')
  await a.page.screenshot({ path: artifactPath('account-devices.png'), fullPage: true })

  // A removes B; B's next request meets a refused session and lands on the sign-in page.
  await bRow.locator('text=移除').click()
  await a.page.waitForSelector('[role=status] >> text=设备已移除')
  assert.equal(await a.page.locator('.device').count(), 2)
  await expectSignedOut(b.page)

  // B signs in again; A changes the password by the mailed code; both are signed out.
  await signInOnPage(b.page, user.name, user.password)
  await b.page.waitForURL(/\/app\/$/)
  const mailsBefore = server.readMail(user.email).length
  await a.page.fill('input[name=account-identifier]', '13600000000')
  await a.page.click('text=发送验证码')
  await a.page.waitForSelector('[role=alert] >> text=请填写用户名或邮箱，暂不支持用手机号找回')
  await a.page.fill('input[name=account-identifier]', user.name)
  await a.page.click('text=发送验证码')
  await a.page.waitForSelector('[role=status] >> text=验证码已发送')
  const code = await mailedCode(server, user.email, mailsBefore)
  await a.page.fill('input[name=account-code]', code)
  await a.page.fill('input[name=account-new-password]', 'second-pass-2')
  await a.page.click('text=确认修改')
  await a.page.waitForSelector('[role=status] >> text=密码已修改，所有设备已退出，请重新登录')
  assert.equal(await a.page.locator('input[name=account-code]').count(), 0)
  await a.page.screenshot({ path: artifactPath('account-password.png'), fullPage: true })
  await expectSignedOut(a.page)
  await expectSignedOut(b.page)

  // With the new password: "退出全部设备" ends every session and reloads into the sign-in page.
  await a.context.close()
  await b.context.close()
  const c = await signedIn('second-pass-2')
  const d = await signedIn('second-pass-2')
  await c.page.goto(`${server.origin}/app/account`)
  await c.page.click('text=退出全部设备')
  await c.page.waitForURL(/\/app\/login(\?.*)?$/)
  assert.equal(await c.page.evaluate(() => localStorage.getItem('tarnoveli_access_token')), null)
  await expectSignedOut(d.page)
  await c.context.close()
  await d.context.close()
} finally {
  await browser.close()
  await server.stop()
}
console.log('account devices journey passed')
