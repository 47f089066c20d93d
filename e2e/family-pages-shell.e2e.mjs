// The administration, account and settings pages inside the real desktop shell under Xvfb, on hash
// routes: the child and the course library from the server's feed, the tab in the address, the device
// list and the sync status, and the settings centre behind the parent PIN with the shell's version.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { startServer } from './lib/harness.mjs'
import { pushRows, registerByApi } from './lib/journeys.mjs'
import { pageHelpers, runShellJourney } from './lib/shell-harness.mjs'

const server = await startServer()
const user = { name: 'shell_admin', email: 'shell-admin@example.com', password: 'shell-pass-1' }

const script = `${pageHelpers}
const text = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim())
journey(async () => {
  await signIn(${JSON.stringify(user.name)}, ${JSON.stringify(user.password)})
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
  const version = await until(() => /版本 \\d+\\.\\d+\\.\\d+/.test(document.querySelector('.about').textContent) && document.querySelector('.about').textContent)
  const theme = await until(() => text('.theme-name').length > 0 && text('.theme-name'))
  report({ done: true, children, courses, tabRoute, devices, tables, version, theme })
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
  const result = await runShellJourney({ args: [`--api-base=${server.apiBase}`], script, timeoutMs: 90000, screenshotName: 'admin-account-shell.png' })
  assert.deepEqual(result.children, ['小米'])
  assert.deepEqual(result.courses, ['英语 · 自然拼读'])
  assert.equal(result.tabRoute, '#/admin?tab=courses')
  assert.equal(result.devices, 2) // registration and the shell
  assert.deepEqual(result.tables, ['宝贝', '课程分类', '课程'])
  assert.match(result.version, /版本 \d+\.\d+\.\d+/)
  assert.deepEqual(result.theme, ['晨光成长手账', '星夜专注', '森语晨读', '海盐晴空'])
} finally {
  await server.stop()
}
console.log('admin, account and settings shell journey passed')
