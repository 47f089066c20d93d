// The administration, account and settings pages inside the real desktop shell under Xvfb, on hash
// routes: the child and the course library from the server's feed, the tab in the address, the device
// list and the sync status, and the settings centre behind the parent PIN with the shell's version.
// The update check against a server that has published nothing says "已是最新版本" in a dialog
// titled with the application's name, and F5 reloads the settings page where it was. The shell
// names itself to the server by product and machine, and the account page marks its row "本机". A
// page's code is read only when the page is first opened (the shell fetches no page ahead).
import assert from 'node:assert/strict'

import { randomUUID } from 'node:crypto'
import { mkdtempSync, rmSync } from 'node:fs'
import { hostname, tmpdir } from 'node:os'
import path from 'node:path'
import { startServer } from './lib/harness.mjs'
import { pushRows, registerByApi } from './lib/journeys.mjs'
import { loopbackHttps, pageHelpers, runShellJourney } from './lib/shell-harness.mjs'

const server = await startServer()
// The update server: nothing published yet.
const certs = mkdtempSync(path.join(tmpdir(), 'tarnoveli-update-'))
const updates = await loopbackHttps(certs, (req, res) => {
  res.statusCode = 404
  res.end()
})

const user = { name: 'shell_admin', email: 'shell-admin@example.com', password: 'shell-pass-1' }

const script = `${pageHelpers}
const text = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim())
const aboutStatus = () => document.querySelector('.about [role=status]')
journey(async () => {
  const before = sessionStorage.getItem('tv-before-reload')
  if (before) {
    // after F5: the same route, the settings centre still open
    await until(() => document.querySelector('.about'))
    return report({ done: true, ...JSON.parse(before), reloadedRoute: location.hash, statusAfterReload: aboutStatus()?.textContent ?? '' })
  }
  await signIn(${JSON.stringify(user.name)}, ${JSON.stringify(user.password)})
  await until(() => location.hash === '#/')
  const adminFetchedAhead = document.querySelector('link[href*="/AdminPage-"]') !== null
  location.hash = '#/admin'
  await until(() => location.hash === '#/admin?tab=children' && document.querySelector('.child-card'))
  const children = text('.child-name')
  document.querySelectorAll('[role=tab]')[1].click()
  await until(() => document.querySelector('.course-card'))
  const courses = text('.course-title')
  const tabRoute = location.hash
  location.hash = '#/account'
  await until(() => document.querySelector('.device') && document.querySelector('.tables'))
  const devices = text('.device-name').length
  const thisDevice = [...document.querySelectorAll('.device')]
    .filter((row) => row.querySelector('.this-device'))
    .map((row) => [row.querySelector('.device-name').firstChild.textContent.trim(), row.querySelector('.this-device').textContent, row.querySelector('.tv-hint').textContent.split(' · ')[0]])
  const tables = text('.tables td:first-child')
  location.hash = '#/settings'
  await until(() => document.querySelector('input[name=pin-digits]'))
  type('input[name=pin-digits]', '1234')
  await until(() => !document.querySelector('.pin-primary').disabled)
  document.querySelector('.pin-primary').click()
  await until(() => document.querySelector('.about') && !document.querySelector('[role=dialog]'))
  const version = await until(() => /版本 \\d+\\.\\d+\\.\\d+/.test(document.querySelector('.about').textContent) && document.querySelector('.about').textContent)
  const theme = await until(() => text('.theme-name').length > 0 && text('.theme-name'))
  await shell({ watchDialog: 'Return' })
  button('检查新版本').click()
  const updateMessage = await until(() => aboutStatus()?.textContent)
  const updateDialog = await shell({ dialog: true })
  const settingsRoute = location.hash
  sessionStorage.setItem('tv-before-reload', JSON.stringify({ adminFetchedAhead, children, courses, tabRoute, devices, thisDevice, tables, version, theme, updateMessage, updateDialog, settingsRoute }))
  await shell({ press: ['F5'] })
})
`

try {
  const account = await registerByApi(server, { ...user, phone: '13500000000' })
  const category = randomUUID()
  await pushRows(server, account.access_token, [
    ['child', { id: randomUUID(), name: '小米', sort_no: 0, status: 'active', salutation_preference: 'auto', birth_year: 2017 }],
    ['course_category', { id: category, name: '英语', sort_no: 0 }],
    [
      'course',
      { id: randomUUID(), name: '自然拼读', category_id: category, default_duration_minutes: 30, default_points: 5, source: 'user', status: 'active' },
    ],
  ])
  const result = await runShellJourney({
    args: [`--api-base=${server.apiBase}`],
    env: { TARNOVELI_TEST_UPDATE_ENDPOINT: `${updates.base}/ota/latest`, TARNOVELI_TEST_UPDATE_CA: updates.cert },
    script,
    timeoutMs: 90000,
    screenshotName: 'admin-account-shell.png',
  })
  assert.equal(result.adminFetchedAhead, false)
  assert.deepEqual(result.children, ['小米'])
  assert.deepEqual(result.courses, ['英语 · 自然拼读'])
  assert.equal(result.tabRoute, '#/admin?tab=courses')
  assert.equal(result.devices, 2) // registration and the shell
  // The shell names itself by product and machine; its row is marked, with the platform of its web view.
  assert.deepEqual(result.thisDevice, [[`Velmora 桌面版 · ${hostname()}`, '本机', 'Linux']])
  assert.deepEqual(result.tables, ['宝贝', '课程分类', '课程'])
  assert.match(result.version, /版本 \d+\.\d+\.\d+/)
  assert.deepEqual(result.theme, ['晨光成长手账', '星夜专注', '森语晨读', '海盐晴空'])
  assert.equal(result.updateMessage, '已是最新版本')
  assert.equal(result.updateDialog.title, 'Velmora', JSON.stringify(result.updateDialog))
  assert.equal(result.reloadedRoute, result.settingsRoute)
  assert.equal(result.statusAfterReload, '', 'the page was loaded again')
} finally {
  await server.stop()
  updates.close()
  rmSync(certs, { recursive: true, force: true })
}
console.log('admin, account and settings shell journey passed')
