// Sign-in page and frame in Chromium against the real server: registration with the mailed code,
// the welcome redirect, the preset course library, a refused password, the password reset, and the
// frame's two layouts.
import assert from 'node:assert/strict'
import { artifactPath, launchBrowser, startServer } from './lib/harness.mjs'
import { expectSignedOut, fillRegisterForm, mailedCode, signInOnPage as signIn } from './lib/journeys.mjs'

const server = await startServer()
const browser = await launchBrowser()
const user = { name: 'parent_e2e', email: 'parent@example.com', password: 'first-pass', pin: '2468' }

async function newPage(width = 1280) {
  const context = await browser.newContext({ viewport: { width, height: 860 }, locale: 'zh-CN' })
  return context.newPage()
}

try {
  // Register: the start page sends a signed-out visitor to sign in, the code comes from the mail spool.
  let page = await newPage()
  await page.goto(`${server.origin}/app/`)
  await page.waitForURL(/\/app\/login\?redirect=(%2F|\/)$/)
  await page.screenshot({ path: artifactPath('signin-page.png') })
  await page.click('text=没有账号？注册一个')
  assert.equal(await page.textContent('h1.login-heading'), '注册账号')
  const codeButton = page.locator('.login-card button.code-button')
  assert.equal(await codeButton.isDisabled(), true, 'code button waits for an e-mail address')
  await page.fill('input[name=email]', user.email)
  await codeButton.click()
  await page.waitForSelector('text=验证码已发送至邮箱')
  assert.match(await codeButton.textContent(), /^(60|59|58)s$/)
  assert.equal(await codeButton.isDisabled(), true, 'code button is disabled while counting down')
  const code = await mailedCode(server, user.email)
  await fillRegisterForm(page, { ...user, code, phone: '13800000000', pinConfirm: '1357' })
  await page.click('button.login-submit')
  await page.waitForSelector('text=两次家长码不一致')
  await page.fill('input[name=parent-pin-confirm]', user.pin)
  await page.click('button.login-submit')
  // A new family has no child yet, so the guard sends it to the welcome page, shown without navigation.
  await page.waitForURL(/\/app\/welcome$/)
  assert.equal(await page.locator('.app-shell.layout-public').count(), 1)
  assert.equal(await page.locator('.nav-rail, .bottom-bar, .hero-band').count(), 0)
  await page.fill('input[name=name]', '小米')
  await page.click('button.submit')
  await page.waitForURL(/\/app\/$/)

  // The frame: the rail from 768 px; at 767 px the top and bottom bars, switched without a reload.
  await page.setViewportSize({ width: 768, height: 860 })
  await page.click('.nav-rail >> text=统计')
  await page.waitForURL(/\/app\/stats$/)
  await page.waitForSelector('.app-shell.layout-rail[data-page=stats]')
  assert.equal(await page.locator('.bottom-bar, .top-bar').count(), 0)
  assert.equal(await page.locator('.nav-rail .rail-entry.active').textContent(), '统计')
  await page.screenshot({ path: artifactPath('frame-768.png') })
  await page.setViewportSize({ width: 767, height: 860 })
  await page.waitForSelector('.app-shell.layout-bottomnav')
  assert.equal(await page.locator('.nav-rail').count(), 0)
  assert.equal(await page.locator('.bottom-bar').isVisible(), true)
  await page.click('.bottom-bar button.more-button')
  await page.waitForSelector('.more-sheet')
  await page.screenshot({ path: artifactPath('frame-767-more.png') })
  await page.click('.more-sheet >> text=课程库')
  await page.waitForURL(/\/app\/admin\?tab=courses$/)
  assert.equal(await page.locator('.more-sheet').count(), 0, 'the more sheet closes on navigation')
  // The family started from nothing, so its library holds the server's preset courses.
  await page.waitForSelector('.course-card')
  const presets = await page.locator('.course-card').allTextContents()
  assert.equal(presets.length, 7, presets.join('\n'))
  assert.ok(
    presets.every((text) => text.includes('预设课程')),
    presets.join('\n'),
  )
  assert.match(presets.join('\n'), /语文 · 课文朗读\s*20 分钟 · 5 积分/)
  await page.click('.bottom-bar >> text=今日')
  await page.waitForURL(/\/app\/$/)
  await page.waitForSelector('.app-shell[data-page=today]')
  await page.screenshot({ path: artifactPath('frame-767.png') })
  const familyPage = page

  // A wrong password is refused with the Chinese text and the typed account stays.
  page = await newPage()
  await page.goto(`${server.origin}/app/login`)
  await signIn(page, user.name, 'wrong-pass')
  await page.waitForSelector('.line-error')
  assert.equal(await page.textContent('.line-error'), '账号或密码错误')
  assert.equal(await page.inputValue('input[name=account]'), user.name)

  // Forgotten password: the dialog takes the card's account, the code comes by mail.
  await page.click('text=忘记密码？')
  const dialog = page.locator('.dialog')
  assert.equal(await dialog.locator('input[name=forgot-account]').inputValue(), user.name)
  const mailsBefore = server.readMail(user.email).length
  await dialog.locator('button.code-button').click()
  await dialog.locator('text=验证码已发送').waitFor()
  const resetCode = await mailedCode(server, user.email, mailsBefore)
  await dialog.locator('input[name=forgot-code]').fill(resetCode)
  await dialog.locator('input[name=forgot-new-password]').fill('second-pass')
  await dialog.locator('button[type=submit]').click()
  await page.waitForSelector('text=密码已重置，请使用新密码登录')
  assert.equal(await dialog.isVisible(), false)
  assert.equal(await page.inputValue('input[name=account]'), user.name)
  assert.equal(await page.inputValue('input[name=password]'), '')
  await signIn(page, user.name, 'first-pass')
  await page.waitForSelector('text=账号或密码错误')
  // This browser is a fresh device: signing in downloads the child made above, so "/" opens.
  await signIn(page, user.name, 'second-pass')
  await page.waitForURL(/\/app\/$/)
  await page.waitForSelector('.app-shell[data-page=today]')
  await page.context().close()

  // The reset signed the family's device out too: it ends on the sign-in page. Only then is a page
  // asked for, which is kept as the redirect and opened after signing in again (by e-mail this time).
  page = familyPage
  await expectSignedOut(page)
  await page.waitForSelector('text=登录已过期，请重新登录')
  await page.goto(`${server.origin}/app/points`)
  await page.waitForURL(/\/app\/login\?redirect=(%2F|\/)points$/)
  await signIn(page, user.email, 'second-pass')
  await page.waitForURL(/\/app\/points$/)
  await page.waitForSelector('.app-shell[data-page=points]')
  await page.context().close()
} finally {
  await browser.close()
  await server.stop()
}
console.log('signin journey passed')
