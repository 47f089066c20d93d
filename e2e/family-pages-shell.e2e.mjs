// The administration, account and settings pages inside the real desktop shell under Xvfb, on hash
// routes: the child and the course library from the server's feed, the tab in the address, the device
// list and the sync status, and the settings centre behind the parent PIN with the shell's version.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { startServer } from './lib/harness.mjs'
import { pushRows, registerByApi } from './lib/journeys.mjs'
import { pageHelpers, runShell } from './lib/shell-harness.mjs'

const server = await startServer()
const user = { name: 'shell_admin', email: 'shell-admin@example.com', password: 'shell-pass-1' }

const script = `${pageHelpers}
const text = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim())
;(async () => {
  try {
    await until(() => document.querySelector('.login-page'))
    type('input[name=account]', ${JSON.stringify(user.name)})
    type('input[name=password]', ${JSON.stringify(user.password)})
    document.querySelector('button.login-submit').click()
    await until(() => location.hash === '#/')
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
    const tables = text('.tables td:first-child')
    location.hash = '#/settings'
    await until(() => document.querySelector('input[name=pin-digits]'))
    type('input[name=pin-digits]', '1234')
    await until(() => !document.querySelector('.pin-primary').disabled)
    document.querySelector('.pin-primary').click()
    await until(() => document.querySelector('.about') && !document.querySelector('[role=dialog]'))
    await new Promise((r) => setTimeout(r, 300))
    const version = document.querySelector('.about').textContent
    report({ done: true, children, courses, tabRoute, devices, tables, version, theme: text('.theme-name') })
  } catch (e) {
    report({ done: true, failure: String(e), route: location.hash, html: document.body.innerHTML.slice(0, 2000) })
  }
})()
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
  const run = await runShell({ args: [`--api-base=${server.apiBase}`], script, timeoutMs: 90000, screenshotName: 'admin-account-shell.png' })
  assert.ok(run.result, `no report from the shell\n${run.stderr}`)
  assert.equal(run.result.failure, undefined, JSON.stringify(run.result))
  assert.deepEqual(run.result.children, ['小米'])
  assert.deepEqual(run.result.courses, ['英语 · 自然拼读'])
  assert.equal(run.result.tabRoute, '#/admin?tab=courses')
  assert.equal(run.result.devices, 2) // registration and the shell
  assert.deepEqual(run.result.tables, ['宝贝', '课程分类', '课程'])
  assert.match(run.result.version, /版本 \d+\.\d+\.\d+/)
  assert.deepEqual(run.result.theme, ['晨光成长手账', '星夜专注', '森语晨读', '海盐晴空'])
} finally {
  await server.stop()
}
console.log('admin, account and settings shell journey passed')
