// AI scheduling inside the real desktop shell under Xvfb, on its hash route: the quota pill, the
// six steps with one library course for next week, chosen with the page's own week picker (the web
// view has no week box), the draft and its apply, which lands on the schedule page's address with
// the child and that week.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { startServer } from './lib/harness.mjs'
import { localCalendar, pushRows, registerByApi } from './lib/journeys.mjs'
import { pageHelpers, runShellJourney } from './lib/shell-harness.mjs'

const server = await startServer()
const user = { name: 'shell_ai', email: 'shell-ai@example.com', password: 'shell-pass-3' }
const childId = randomUUID()
const courseId = randomUUID()

const script = `${pageHelpers}
const step = () => document.querySelector('.step-panel')?.dataset.step
const width = (selector) => Math.round(document.querySelector(selector).getBoundingClientRect().width)
journey(async () => {
  await signIn(${JSON.stringify(user.name)}, ${JSON.stringify(user.password)})
  await until(() => location.hash === '#/')
  location.hash = '#/ai-schedule'
  await until(() => document.querySelector('[data-testid=ai-quota]') && document.querySelector('.child-pills button.active'))
  const quotaBefore = document.querySelector('[data-testid=ai-quota]').textContent.trim()
  const thisWeek = document.querySelector('.week-name').textContent
  document.querySelector('button[aria-label=下一周]').click()
  await until(() => document.querySelector('.week-name').textContent !== thisWeek)
  const picker = { thisWeek, nextWeek: document.querySelector('.week-name').textContent, range: document.querySelector('.week-label').textContent,
    widths: [width('button[aria-label=上一周]'), width('.week-name'), width('button[aria-label=下一周]'), width('input[name=week-date]')] }
  for (const next of ['2', '3', '4']) {
    button('下一步').click()
    await until(() => step() === next)
  }
  await until(() => document.querySelector('select[name=library-course] option[value="${courseId}"]'))
  const choice = document.querySelector('select[name=library-course]')
  choice.value = ${JSON.stringify(courseId)}
  choice.dispatchEvent(new Event('change', { bubbles: true }))
  await until(() => document.querySelector('.course-entry'))
  button('下一步').click()
  await until(() => step() === '5')
  button('生成课表').click()
  await until(() => document.querySelector('.result[data-view=draft]'))
  const lessons = document.querySelectorAll('.draft-lesson').length
  await until(() => document.querySelector('[data-testid=ai-quota]').textContent.trim() !== quotaBefore)
  const quotaAfter = document.querySelector('[data-testid=ai-quota]').textContent.trim()
  button('确认应用').click()
  await until(() => location.hash.startsWith('#/schedule?'))
  report({ done: true, quotaBefore, quotaAfter, lessons, route: location.hash, picker })
})
`

try {
  const account = await registerByApi(server, { ...user, phone: '13400000000' })
  await pushRows(server, account.access_token, [
    ['child', { id: childId, name: '小米', sort_no: 0, status: 'active', salutation_preference: 'auto', birth_year: 2017 }],
    ['course', { id: courseId, name: '数学', category_id: null, default_duration_minutes: 45, default_points: 3, source: 'user', status: 'active' }],
  ])
  const result = await runShellJourney({ args: [`--api-base=${server.apiBase}`], script, timeoutMs: 90000, screenshotName: 'ai-schedule-shell.png' })
  assert.equal(result.quotaBefore, '今日剩余 10 / 10 次')
  assert.equal(result.quotaAfter, '今日剩余 9 / 10 次')
  assert.equal(result.lessons, 3)
  const query = new URLSearchParams(result.route.split('?')[1])
  assert.equal(query.get('ai_applied'), '1')
  assert.equal(query.get('child'), childId)
  assert.match(query.get('week'), /^\d{4}-\d{2}-\d{2}$/)
  assert.equal(new Date(`${query.get('week')}T00:00:00Z`).getUTCDay(), 1, 'the week is given by its Monday')
  // The picker's week is next week, and the draft was applied to it.
  const nextMonday = new Date(`${localCalendar(Intl.DateTimeFormat().resolvedOptions().timeZone).monday}T00:00:00Z`)
  nextMonday.setUTCDate(nextMonday.getUTCDate() + 7)
  assert.equal(query.get('week'), nextMonday.toISOString().slice(0, 10))
  const monthDay = (d) => `${d.getUTCMonth() + 1}月${d.getUTCDate()}日`
  const nextSunday = new Date(nextMonday.getTime() + 6 * 86_400_000)
  assert.equal(result.picker.range, `${monthDay(nextMonday)} - ${monthDay(nextSunday)}`)
  assert.notEqual(result.picker.nextWeek, result.picker.thisWeek)
  assert.match(result.picker.nextWeek, /^\d{4} 年第 \d{2} 周$/)
  for (const w of result.picker.widths) assert.ok(w >= 30, `every control of the picker is shown: ${result.picker.widths}`)
} finally {
  await server.stop()
}
console.log('ai schedule shell journey passed')
