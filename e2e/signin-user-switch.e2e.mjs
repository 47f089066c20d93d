// Inside the shell a session end only changes the hash route, so the page lives on. When another user
// signs in after that, nothing of the first user's children may carry over. The shell's script API is
// stood in by a small init script answering get_api_base with the real server's base.
import assert from 'node:assert/strict'
import { artifactPath, launchBrowser, startServer } from './lib/harness.mjs'
import { registerByApi, signInOnPage } from './lib/journeys.mjs'

const server = await startServer()
const browser = await launchBrowser()

function register(name, email) {
  return registerByApi(server, { name, email, password: 'pass-word', phone: '13700000000', deviceId: `setup-${name}` })
}

function shellStandIn(apiBase) {
  window.__TARNOVELI_INTERNALS__ = {
    invoke: async (cmd) => {
      if (cmd === 'get_api_base') return { api_base: apiBase }
      throw `unknown command ${cmd}`
    },
  }
  window.__TARNOVELI__ = { core: { invoke: (cmd, args) => window.__TARNOVELI_INTERNALS__.invoke(cmd, args) } }
}

try {
  await register('switch_first', 'first@example.com')
  await register('switch_second', 'second@example.com')
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 }, locale: 'zh-CN' })
  await context.addInitScript(shellStandIn, server.apiBase)
  const page = await context.newPage()
  await page.goto(`${server.origin}/app/index.html`)
  await page.waitForURL(/#\/login\?redirect=(%2F|\/)$/)
  assert.equal(await page.evaluate(() => window.__TARNOVELI_API_BASE__), server.apiBase)
  assert.equal(await page.locator('.server-box').count(), 1, 'the server box is there inside the shell')

  await signInOnPage(page, 'switch_first', 'pass-word')
  await page.waitForURL(/#\/welcome$/)
  await page.fill('input[name=name]', '大宝')
  await page.click('button.submit')
  await page.waitForURL(/#\/$/)
  await page.waitForSelector('.app-shell.layout-rail[data-page=today]')
  const firstChild = await page.evaluate(() => localStorage.getItem('tarnoveli_current_child'))
  assert.ok(firstChild, 'the first child is the current one')

  // The server stops accepting the session; the next sync turn meets the 401 and ends it in place.
  await page.evaluate(() => {
    localStorage.setItem('tarnoveli_access_token', 'revoked')
    localStorage.setItem('tarnoveli_refresh_token', 'revoked')
    document.dispatchEvent(new Event('visibilitychange'))
  })
  await page.waitForURL(/#\/login\?reason=expired$/)
  await page.waitForSelector('text=登录已过期，请重新登录')

  // A second user without children must be asked for a first child, not shown the first user's.
  await signInOnPage(page, 'switch_second', 'pass-word')
  await page.waitForURL(/#\/welcome$/)
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnoveli_current_child') ?? ''), '')
  await page.screenshot({ path: artifactPath('signin-user-switch-welcome.png') })
  await context.close()
} finally {
  await browser.close()
  await server.stop()
}
console.log('signin user switch journey passed')
