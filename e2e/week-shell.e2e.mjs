// The schedule page inside the real desktop shell under Xvfb: the week from the server's feed, the
// parent PIN, a course dropped on today, the save, and the ".tv" export landing as a file.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { readdirSync, readFileSync, rmSync } from 'node:fs'
import path from 'node:path'
import { startServer } from './lib/harness.mjs'
import { pushRows, registerByApi } from './lib/journeys.mjs'
import { pageHelpers, privateFolders, runShellJourney } from './lib/shell-harness.mjs'

const server = await startServer()
const user = { name: 'shell_week', email: 'shell-week@example.com', password: 'shell-pass-2', pin: '1357' }
const courseId = randomUUID()

const script = `${pageHelpers}
const text = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim())
journey(async () => {
  await signIn(${JSON.stringify(user.name)}, ${JSON.stringify(user.password)})
  await until(() => location.hash === '#/')
  location.hash = '#/schedule'
  await until(() => document.querySelector('.week-grid') && document.querySelector('.hero-title').textContent === '小米的周课表')
  button('编辑课表').click()
  await until(() => document.querySelector('input[name=pin-digits]'))
  type('input[name=pin-digits]', ${JSON.stringify(user.pin)})
  document.querySelector('input[name=pin-digits]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
  await until(() => document.querySelector('.editor-view .library-card'))
  const weekDay = ((new Date().getDay() + 6) % 7) + 1
  const column = document.querySelector('.day-column[data-day="' + weekDay + '"]')
  const data = new DataTransfer()
  data.setData('text/plain', JSON.stringify({ kind: 'course', id: ${JSON.stringify(courseId)} }))
  column.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }))
  await until(() => column.querySelector('.paper-card'))
  const placed = document.querySelector('.notice').textContent
  button('导出课表').click()
  await until(() => document.querySelector('.plan-notice'))
  const exported = document.querySelector('.plan-notice').textContent
  button('保存本周课表').click()
  await until(() => document.querySelector('.week-grid'))
  report({ done: true, placed, exported, cards: text('.week-lesson .lesson-name') })
})
`

function filesUnder(folder) {
  return readdirSync(folder, { recursive: true }).map((name) => path.join(folder, String(name)))
}

const folders = privateFolders()
try {
  const account = await registerByApi(server, { ...user, phone: '13700000000' })
  await pushRows(server, account.access_token, [
    ['child', { id: randomUUID(), name: '小米', sort_no: 0, status: 'active', salutation_preference: 'auto', birth_year: 2017 }],
    ['course', { id: courseId, name: '数学', category_id: null, default_duration_minutes: 45, default_points: 3, source: 'user', status: 'active' }],
  ])
  const result = await runShellJourney({
    args: [`--api-base=${server.apiBase}`],
    script,
    folders,
    keepFolders: true,
    timeoutMs: 90000,
    screenshotName: 'week-shell.png',
  })
  assert.equal(result.placed, '已排在 09:00')
  assert.equal(result.exported, '已导出 .tv 课表文件')
  assert.deepEqual(result.cards, ['数学'])
  const file = filesUnder(folders.root).find((name) => name.endsWith('.tv'))
  assert.ok(file, `the exported file is saved somewhere under the shell's home\n${filesUnder(folders.root).join('\n')}`)
  assert.match(path.basename(file), /^课表-\d{8}\.tv$/)
  assert.equal(JSON.parse(readFileSync(file, 'utf8')).lessons[0].course_name, '数学')
} finally {
  await server.stop()
  rmSync(folders.root, { recursive: true, force: true })
}
console.log('week shell journey passed')
