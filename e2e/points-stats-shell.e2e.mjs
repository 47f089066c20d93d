// The points, promises and statistics pages inside the real desktop shell under Xvfb, on hash
// routes: the balance from the server's rows, a promise made and claimed, the report, and the
// export request answered across origins with its file name header.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { startServer } from './lib/harness.mjs'
import { apiCall, registerByApi } from './lib/journeys.mjs'
import { runShell } from './lib/shell-harness.mjs'

const server = await startServer()
const user = { name: 'shell_points', email: 'shell-points@example.com', password: 'shell-pass-2' }

const script = `
const until = async (fn, ms = 30000) => {
  const end = Date.now() + ms
  for (;;) {
    const value = fn()
    if (value) return value
    if (Date.now() > end) throw new Error('timed out waiting for ' + fn)
    await new Promise((r) => setTimeout(r, 100))
  }
}
const type = (selector, value) => {
  const box = document.querySelector(selector)
  box.value = value
  box.dispatchEvent(new Event('input', { bubbles: true }))
}
const text = (selector) => document.querySelector(selector)?.textContent.trim()
const button = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label)
;(async () => {
  try {
    await until(() => document.querySelector('.login-page'))
    type('input[name=account]', ${JSON.stringify(user.name)})
    type('input[name=password]', ${JSON.stringify(user.password)})
    document.querySelector('button.login-submit').click()
    await until(() => location.hash === '#/')
    location.hash = '#/points'
    const balance = await until(() => text('[data-testid="balance"]'))
    location.hash = '#/promises'
    await until(() => button('+ 发起新的小约定'))
    button('+ 发起新的小约定').click()
    await until(() => document.querySelector('input[placeholder="约定标题"]'))
    type('input[placeholder="约定标题"]', '整理书包')
    document.querySelector('.panel button[type=submit]').click()
    await until(() => button('完成约定'))
    button('完成约定').click()
    const badge = await until(() => text('.badge') === '已完成' && text('.badge'))
    location.hash = '#/points'
    const after = await until(() => text('[data-testid="balance"]') !== balance && text('[data-testid="balance"]'))
    location.hash = '#/stats'
    const rate = await until(() => text('[data-testid="rate"]'))
    const headers = {}
    const token = localStorage.getItem('tarnoveli_access_token')
    const child = ${JSON.stringify('CHILD')}
    const answer = await fetch(window.__TARNOVELI_API_BASE__ + '/children/' + child + '/stats/export?period=week&from=2025-03-03&to=2025-03-09', { headers: { Authorization: 'Bearer ' + token } })
    button('导出 Excel').click()
    await until(() => button('导出 Excel'))
    report({ done: true, balance, badge, after, rate, exportStatus: answer.status, disposition: answer.headers.get('Content-Disposition'), error: text('.error-line') ?? '' })
  } catch (e) {
    report({ done: true, failure: String(e), route: location.hash, html: document.body.innerHTML.slice(0, 2000) })
  }
})()
`

try {
  const account = await registerByApi(server, { ...user, phone: '13500000001' })
  const childId = randomUUID()
  const op = (entity_type, payload) => ({
    op_id: randomUUID(),
    entity_type,
    entity_id: payload.id,
    action: 'create',
    payload,
    base_revision: null,
    client_ts: new Date().toISOString(),
  })
  await apiCall(
    server,
    'POST',
    '/sync/push',
    {
      device_id: 'setup',
      operations: [
        op('child', { id: childId, name: '小米', sort_no: 0, status: 'active', birth_year: 2017 }),
        op('points_ledger', {
          id: randomUUID(),
          child_id: childId,
          entry_type: 'manual_add',
          delta: 30,
          note: '起始',
          created_at: new Date().toISOString(),
          source_table: null,
          source_id: null,
        }),
      ],
    },
    account.access_token,
  )
  const run = await runShell({
    args: [`--api-base=${server.apiBase}`],
    script: script.replace('"CHILD"', JSON.stringify(childId)),
    timeoutMs: 90000,
    screenshotName: 'points-stats-shell.png',
  })
  assert.ok(run.result, `no report from the shell\n${run.stderr}`)
  assert.equal(run.result.failure, undefined, JSON.stringify(run.result))
  assert.equal(run.result.balance, '30')
  assert.equal(run.result.badge, '已完成')
  assert.equal(run.result.after, '40')
  assert.equal(run.result.rate, '0%')
  assert.equal(run.result.exportStatus, 200)
  // The file name header reaches the page across origins.
  assert.match(run.result.disposition, /filename\*=UTF-8''%E5%B0%8F%E7%B1%B3-/)
  assert.equal(run.result.error, '')
} finally {
  await server.stop()
}
console.log('points and statistics shell journey passed')
