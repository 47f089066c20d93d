// The schedule page inside the real desktop shell under Xvfb: the week from the server's feed, the
// parent PIN, a course dropped on today, the save, and the ".tv" export, which asks where it goes:
// a cancelled dialog writes nothing, a chosen folder gets the file and no other folder does.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import path from 'node:path'
import { startServer } from './lib/harness.mjs'
import { pushRows, registerByApi } from './lib/journeys.mjs'
import { pageHelpers, privateFolders, runShellJourney, saveDialogAnswers, waitFor } from './lib/shell-harness.mjs'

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
  // Settles once the shell has asked where that one goes; a second click at once would replace it.
  await report({ stage: 'exported once' })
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
const chosen = path.join(folders.root, 'chosen')
mkdirSync(chosen)
// The first export is cancelled in the dialog, the second saved into the chosen folder.
const dialog = saveDialogAnswers(folders, ['', `${chosen}/`])
const exported = () => filesUnder(folders.root).filter((name) => name.endsWith('.tv'))
const wholeTimetable = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8')).lessons.length > 0
  } catch {
    return false
  }
}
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
    env: dialog.env,
    onReport: (data) => data.stage && waitFor(() => dialog.asked().length === 1, 20000, 'the first save question'),
    timeoutMs: 90000,
    screenshotName: 'week-shell.png',
    // The file is written after the page has moved on.
    beforeStop: () => waitFor(() => exported().some(wholeTimetable), 20000, 'the exported file'),
  })
  assert.equal(result.placed, '已排在 09:00')
  assert.equal(result.exported, '已导出 .tv 课表文件')
  assert.deepEqual(result.cards, ['数学'])
  const asked = dialog.asked()
  assert.equal(asked.length, 2, 'each export asks where it goes')
  for (const [name, folder] of asked) {
    assert.match(name, /^课表-\d{8}\.tv$/)
    assert.equal(folder, folders.env.HOME, 'the dialog starts in the home folder (no downloads folder here)')
  }
  const files = exported()
  assert.deepEqual(files, [path.join(chosen, asked[1][0])], 'only the chosen folder holds the file; the cancelled export wrote nothing')
  const file = files[0]
  assert.equal(JSON.parse(readFileSync(file, 'utf8')).lessons[0].course_name, '数学')
} finally {
  await server.stop()
  rmSync(folders.root, { recursive: true, force: true })
}
console.log('week shell journey passed')
