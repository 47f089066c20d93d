// AI scheduling in Chromium against the real server with two runs a day: from the schedule page to the
// six-step form for next week, a form the scheduler cannot place ("这些条件排不开" with its reasons),
// back to the courses, a draft within the windows and off the unavailable day, apply, the schedule
// page on the child and the week, the week on the server, and the quota counting down to the used-up
// button. The page also opens on its own address after a reload.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { artifactPath, eventually, launchBrowser, startServer } from './lib/harness.mjs'
import { localCalendar, pushRows, registerByApi, signInOnPage, skipNotifyExplainer, syncFeed } from './lib/journeys.mjs'

const TIME_ZONE = 'Asia/Shanghai'
const server = await startServer({ args: ['--ai-daily-runs', '2', '--time-zone', TIME_ZONE] })
const browser = await launchBrowser()
const user = { name: 'ai_family', email: 'ai@example.com', password: 'ai-pass-1', pin: '1357' }

const DAY_MS = 86_400_000
const isoDate = (ms) => new Date(ms).toISOString().slice(0, 10)
/** The ISO week (YYYY-Www) of a Monday given as YYYY-MM-DD. */
function isoWeekOf(monday) {
  const thursday = Date.parse(`${monday}T00:00:00Z`) + 3 * DAY_MS
  const year = new Date(thursday).getUTCFullYear()
  const week = 1 + Math.floor((thursday - Date.UTC(year, 0, 1)) / (7 * DAY_MS))
  return `${year}-W${String(week).padStart(2, '0')}`
}
const monthDay = (date) => `${Number(date.slice(5, 7))}月${Number(date.slice(8, 10))}日`

const button = (page, label) => page.locator('button', { hasText: label })
const quotaText = (page) => page.locator('[data-testid=ai-quota]').innerText()
const currentStep = (page) => page.locator('.step-panel').getAttribute('data-step')

try {
  const registered = await registerByApi(server, { ...user, phone: '13600000000' })
  const token = registered.access_token
  const childId = randomUUID()
  const course = (name, minutes) => ({
    id: randomUUID(),
    name,
    category_id: null,
    default_duration_minutes: minutes,
    default_points: 3,
    remark: null,
    source: 'user',
    status: 'active',
  })
  await pushRows(server, token, [
    ['child', { id: childId, name: '小米', sort_no: 1, status: 'active', salutation_preference: 'auto', birth_year: 2016 }],
    ['course', course('数学', 40)],
    ['course', course('英语', 0)],
  ])

  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'zh-CN', timezoneId: TIME_ZONE })
  await skipNotifyExplainer(context)
  const page = await context.newPage()
  const pageErrors = []
  page.on('pageerror', (error) => pageErrors.push(String(error)))
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/$/)

  // The schedule page leads here through its entry dialog.
  await page.goto(`${server.origin}/app/schedule`)
  await page.waitForSelector('.week-grid')
  await button(page, 'AI 排课').click()
  await button(page, '直接进入').click()
  await page.waitForURL(/\/app\/ai-schedule$/)
  assert.equal(await page.textContent('.hero-title'), 'AI 智能排课')
  await eventually(async () => (await page.locator('[data-testid=ai-quota]').count()) > 0)
  assert.equal(await quotaText(page), '今日剩余 2 / 2 次')

  // Step 1: the current child is chosen; the week picker steps to next week.
  const monday = isoDate(Date.parse(`${localCalendar(TIME_ZONE).monday}T00:00:00Z`) + 7 * DAY_MS)
  const sunday = isoDate(Date.parse(`${monday}T00:00:00Z`) + 6 * DAY_MS)
  await eventually(async () => (await page.locator('.child-pills button.active').count()) === 1)
  assert.equal((await page.locator('.child-pills button.active').innerText()).trim(), '小米')
  await page.click('button[aria-label=下一周]')
  const [year, week] = isoWeekOf(monday).split('-W')
  assert.equal(await page.textContent('.week-name'), `${year} 年第 ${week} 周`)
  assert.equal(await page.textContent('.week-label'), `${monthDay(monday)} - ${monthDay(sunday)}`)
  await button(page, '下一步').click()

  // Step 2: a window that ends before it starts is refused; Sunday is left without a window and
  // Saturday gets a morning one.
  assert.equal(await currentStep(page), '2')
  const monday1 = page.locator('.day-row[data-day="1"] .window').first()
  await monday1.locator('input[aria-label=结束时间]').fill('18:00')
  assert.equal(await page.textContent('.field-error'), '结束时间必须晚于开始时间，且不能跨午夜')
  assert.ok(await button(page, '下一步').isDisabled())
  await monday1.locator('input[aria-label=结束时间]').fill('20:30')
  await page.locator('.day-row[data-day="7"] button[title=删除该窗口]').click()
  assert.equal(await page.locator('.day-row[data-day="7"] .window').count(), 0)
  await page.locator('.day-row[data-day="6"] button', { hasText: '+ 添加时段' }).click()
  const saturday2 = page.locator('.day-row[data-day="6"] .window').nth(1)
  await saturday2.locator('input[aria-label=开始时间]').fill('09:00')
  await saturday2.locator('input[aria-label=结束时间]').fill('11:00')
  assert.equal(await page.locator('.field-error').count(), 0)
  await button(page, '下一步').click()

  // Step 3: the default bedtime.
  assert.equal(await page.inputValue('input[name=bedtime]'), '21:30')
  await button(page, '下一步').click()

  // Step 4: no course yet; two from the library (one without a default duration takes 45) and a
  // custom one that needs a name first.
  assert.equal(await currentStep(page), '4')
  assert.ok(await button(page, '下一步').isDisabled())
  await page.selectOption('select[name=library-course]', { label: '数学' })
  await page.selectOption('select[name=library-course]', { label: '英语' })
  assert.equal(await page.inputValue('select[name=library-course]'), '')
  await button(page, '+ 自定义课程').click()
  assert.ok(await button(page, '下一步').isDisabled())
  const entries = page.locator('.course-entry')
  assert.deepEqual(await entries.locator('input[name=duration]').evaluateAll((boxes) => boxes.map((b) => b.value)), ['40', '45', '45'])
  await entries.nth(2).locator('input[name=course-name]').fill('钢琴')
  await entries.nth(2).locator('input[name=duration]').fill('30')
  await entries.nth(2).locator('input[name=weekly-count]').fill('1')
  // Three hours of maths every day cannot fit two-hour evenings.
  await entries.nth(0).locator('input[name=weekly-count]').fill('21')
  await entries.nth(0).locator('input[name=duration]').fill('180')
  await button(page, '下一步').click()

  // Step 5: Monday is kept free, and the note says more than the scheduler reads.
  assert.equal(await currentStep(page), '5')
  await button(page, '+ 添加日期').click()
  await button(page, '+ 添加日期').click()
  assert.deepEqual(await page.locator('input[name=unavailable-date]').evaluateAll((boxes) => boxes.map((b) => [b.value, b.min, b.max])), [
    [monday, monday, sunday],
    [monday, monday, sunday],
  ])
  await page.fill('textarea[name=note]', '数学优先，带上小狗')
  await button(page, '生成课表').click()
  await page.waitForSelector('.result[data-view=failed]')
  assert.equal(await page.textContent('.result .step-title'), '这些条件排不开')
  assert.ok((await page.locator('.reasons li').count()) > 0, 'the refusal names its reasons')
  await eventually(async () => (await quotaText(page)) === '今日剩余 1 / 2 次')
  await page.screenshot({ path: artifactPath('ai-schedule-unsatisfiable.png'), fullPage: true })

  // Back to the courses: the form kept its values.
  await button(page, '调整课程').click()
  assert.equal(await currentStep(page), '4')
  assert.equal(await entries.nth(2).locator('input[name=course-name]').inputValue(), '钢琴')
  await entries.nth(0).locator('input[name=weekly-count]').fill('3')
  await entries.nth(0).locator('input[name=duration]').fill('40')
  await entries.nth(1).locator('input[name=weekly-count]').fill('2')
  await button(page, '下一步').click()
  await button(page, '生成课表').click()
  await page.waitForSelector('.result[data-view=draft]')
  assert.equal(await page.textContent('.result .step-title'), '看看这样排行不行？')
  await eventually(async () => (await quotaText(page)) === '今日剩余 0 / 2 次')
  assert.match(await page.textContent('.summary'), /小米/)
  assert.deepEqual(await page.locator('.ignored-notes li').allInnerTexts(), ['带上小狗'])

  // The preview: six lessons, none on the free Monday or on Sunday, each within its day's windows.
  const preview = await page.locator('.draft-day').evaluateAll((days) =>
    days.map((day) => ({
      day: Number(day.dataset.day),
      lessons: [...day.querySelectorAll('.draft-lesson')].map((l) => [l.querySelector('.draft-time').textContent, l.querySelector('.draft-name').textContent]),
      rest: !!day.querySelector('.draft-rest'),
    })),
  )
  assert.equal(preview.length, 7)
  const names = preview.flatMap((d) => d.lessons.map(([, name]) => name)).sort()
  assert.deepEqual(names, ['数学', '数学', '数学', '英语', '英语', '钢琴'].sort())
  for (const free of [1, 7]) assert.deepEqual(preview[free - 1], { day: free, lessons: [], rest: true })
  for (const { day, lessons } of preview) {
    for (const [time] of lessons) {
      const [start, end] = time.split('-')
      const inEvening = start >= '18:30' && end <= '20:30'
      const inMorning = day === 6 && start >= '09:00' && end <= '11:00'
      assert.ok(inEvening || inMorning, `${time} on day ${day} is inside a window`)
    }
  }
  await page.screenshot({ path: artifactPath('ai-schedule-draft.png'), fullPage: true })

  // Apply: the schedule page opens on the child and the week that changed; the server holds the week.
  await button(page, '确认应用').click()
  await page.waitForURL(/\/app\/schedule\?/)
  const query = new URL(page.url()).searchParams
  assert.deepEqual([query.get('ai_applied'), query.get('child'), query.get('week')], ['1', childId, monday])
  const feed = await syncFeed(server, token)
  const plan = feed.find((r) => r.entity_type === 'week_plan' && r.payload.child_id === childId && r.payload.week_start_date === monday)
  assert.ok(plan, 'the applied week is in the change feed')
  const lessons = feed.filter((r) => r.entity_type === 'lesson' && !r.deleted && r.payload.week_plan_id === plan.entity_id)
  assert.equal(lessons.length, 6)
  // The schedule page took that week in with a sync turn: it shows it, and the banner names it.
  const weekLabel = `${monthDay(monday)} - ${monthDay(sunday)}`
  await eventually(async () => (await page.locator('.week-lesson').count()) === 6)
  assert.equal((await page.textContent('.applied-banner')).replace('×', '').trim(), `AI 排课草稿已应用到${weekLabel}的课表`)
  assert.equal(await page.textContent('.week-label'), weekLabel)

  // Back on the AI page after a reload on its own address: the day's runs are used up.
  await page.goto(`${server.origin}/app/ai-schedule`)
  await page.reload()
  assert.equal(await page.textContent('.hero-title'), 'AI 智能排课')
  await eventually(async () => (await page.locator('[data-testid=ai-quota]').count()) > 0)
  assert.equal(await quotaText(page), '今日剩余 0 / 2 次')
  assert.ok(await page.locator('[data-testid=ai-quota]').evaluate((pill) => pill.classList.contains('empty')))
  await eventually(async () => (await page.locator('.child-pills button.active').count()) === 1)
  for (let step = 1; step < 5; step++) {
    if (step === 4) await page.selectOption('select[name=library-course]', { label: '数学' })
    await button(page, '下一步').click()
  }
  const submit = page.locator('button.submit')
  assert.equal((await submit.innerText()).trim(), '今日额度已用完')
  assert.ok(await submit.isDisabled())
  await page.screenshot({ path: artifactPath('ai-schedule-quota-used.png'), fullPage: true })
  assert.deepEqual(pageErrors, [])
} finally {
  await browser.close()
  await server.stop()
}
console.log('ai schedule journey passed')
