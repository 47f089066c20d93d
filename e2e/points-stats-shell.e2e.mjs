// The points, promises and statistics pages inside the real desktop shell under Xvfb, on hash
// routes: the balance from the server's rows, a promise made and claimed, the report, the export
// request answered across origins with its file name header, and the export saved where the save
// dialog says, under the server's name.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import path from 'node:path'
import { startServer } from './lib/harness.mjs'
import { pushRows, registerByApi } from './lib/journeys.mjs'
import { pageHelpers, privateFolders, runShellJourney, saveDialogAnswers, waitFor } from './lib/shell-harness.mjs'

const server = await startServer()
const user = { name: 'shell_points', email: 'shell-points@example.com', password: 'shell-pass-2' }

const script = `${pageHelpers}
const text = (selector) => document.querySelector(selector)?.textContent.trim()
journey(async () => {
  await signIn(${JSON.stringify(user.name)}, ${JSON.stringify(user.password)})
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
})
`

const folders = privateFolders()
const chosen = path.join(folders.root, 'chosen')
mkdirSync(chosen)
const dialog = saveDialogAnswers(folders, [`${chosen}/`])
// A workbook is a zip file: whole once it ends with its central directory's end record.
const savedWorkbook = () =>
  readdirSync(chosen).find((name) => {
    const bytes = readFileSync(path.join(chosen, name))
    return bytes.subarray(0, 2).toString() === 'PK' && bytes.includes(Buffer.from([0x50, 0x4b, 0x05, 0x06]))
  })
try {
  const account = await registerByApi(server, { ...user, phone: '13500000001' })
  const childId = randomUUID()
  await pushRows(server, account.access_token, [
    ['child', { id: childId, name: '小米', sort_no: 0, status: 'active', birth_year: 2017 }],
    [
      'points_ledger',
      {
        id: randomUUID(),
        child_id: childId,
        entry_type: 'manual_add',
        delta: 30,
        note: '起始',
        created_at: new Date().toISOString(),
        source_table: null,
        source_id: null,
      },
    ],
  ])
  const result = await runShellJourney({
    args: [`--api-base=${server.apiBase}`],
    script: script.replace('"CHILD"', JSON.stringify(childId)),
    folders,
    env: dialog.env,
    timeoutMs: 90000,
    screenshotName: 'points-stats-shell.png',
    // The file is written after the page has moved on.
    beforeStop: () => waitFor(() => savedWorkbook(), 20000, 'the saved export'),
  })
  assert.equal(result.balance, '30')
  assert.equal(result.badge, '已完成')
  assert.equal(result.after, '40')
  assert.equal(result.rate, '0%')
  assert.equal(result.exportStatus, 200)
  // The file name header reaches the page across origins.
  assert.match(result.disposition, /filename\*=UTF-8''%E5%B0%8F%E7%B1%B3-/)
  assert.equal(result.error, '')
  assert.equal(dialog.asked().length, 1, 'the export asks where it goes')
  assert.match(savedWorkbook(), /^小米-.*\.xlsx$/)
} finally {
  await server.stop()
  rmSync(folders.root, { recursive: true, force: true })
}
console.log('points and statistics shell journey passed')
