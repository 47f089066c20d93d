// The web UI inside the real desktop shell under Xvfb: it boots with the API base the shell answers,
// the sign-in page's server box overrides it, sign-in works against the local server, and the chosen
// server and the session outlive a restart of the shell.
import assert from 'node:assert/strict'
import { startServer } from './lib/harness.mjs'
import { registerByApi } from './lib/journeys.mjs'
import { pageHelpers, privateFolders, runShellJourney } from './lib/shell-harness.mjs'

const server = await startServer()
const user = { name: 'shell_parent', email: 'shell@example.com', password: 'pass-word' }
// Nothing listens on port 1: the shell's own answer leads nowhere until the user picks the server.
const deadBase = 'http://127.0.0.1:1/api/v1'

const firstRun = `${pageHelpers}
journey(async () => {
  await until(() => document.querySelector('.login-page'))
  const booted = window.__TARNOVELI_API_BASE__
  const startRoute = location.hash
  document.querySelector('.server-toggle').click()
  await until(() => document.querySelector('.server-input'))
  type('.server-input', ${JSON.stringify(server.origin + '/')})
  document.querySelector('.server-save').click()
  await until(() => window.__TARNOVELI_API_BASE__ !== booted)
  const notice = document.querySelector('.line-notice')?.textContent
  const shown = document.querySelector('.server-shown')?.textContent
  await signIn(${JSON.stringify(user.name)}, ${JSON.stringify(user.password)})
  await until(() => location.hash === '#/welcome' || document.querySelector('.line-error'))
  report({
    done: true,
    booted,
    startRoute,
    notice,
    shown,
    override: localStorage.getItem('tv_api_base_override'),
    apiBase: window.__TARNOVELI_API_BASE__,
    route: location.hash,
    error: document.querySelector('.line-error')?.textContent ?? null,
    signedIn: !!localStorage.getItem('tarnoveli_access_token'),
  })
})
`

const secondRun = `${pageHelpers}
journey(async () => {
  await until(() => document.querySelector('.app-shell'))
  await until(() => location.hash === '#/welcome')
  report({ done: true, apiBase: window.__TARNOVELI_API_BASE__, route: location.hash })
}, () => ({ apiBase: window.__TARNOVELI_API_BASE__ }))
`

const folders = privateFolders()

/** One start of the shell against the dead base with the given page script; answers what the script reported. */
function shellRun(script, screenshotName) {
  return runShellJourney({ args: [`--api-base=${deadBase}`], script, folders, timeoutMs: 60000, screenshotName })
}

try {
  await registerByApi(server, { ...user, phone: '13600000000' })

  const first = await shellRun(firstRun, 'signin-shell-first.png')
  assert.equal(first.booted, deadBase, 'the web UI starts with the API base the shell answers')
  assert.match(first.startRoute, /^#\/login\?redirect=/)
  assert.equal(first.notice, '服务器地址已保存')
  assert.equal(first.shown, server.origin.replace(/^http:\/\//, ''))
  assert.equal(first.override, server.apiBase)
  assert.equal(first.apiBase, server.apiBase)
  assert.equal(first.error, null)
  assert.equal(first.route, '#/welcome', 'a family without children is asked for the first child')
  assert.equal(first.signedIn, true)

  // The stored server wins over the shell's answer at the next start, and the session is still there.
  const second = await shellRun(secondRun, 'signin-shell-second.png')
  assert.equal(second.apiBase, server.apiBase)
  assert.equal(second.route, '#/welcome')
} finally {
  await server.stop()
  const { rmSync } = await import('node:fs')
  rmSync(folders.root, { recursive: true, force: true })
}
console.log('signin shell journey passed')
