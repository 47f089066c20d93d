// The competition of a shared week, in Chromium against the real server. Both families use family A's
// share and each ticks today's lesson. On B's competition page the board names B's own child and shows
// A only as "选手" with a pseudonym (neither A's user id nor its child's id reaches the page), the daily
// board counts the ticks, and B leaves the competition. A then changes its week on the schedule page:
// the save asks first, and after "继续保存并退赛" A's status says the content was changed.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { artifactPath, eventually, launchBrowser, startServer } from './lib/harness.mjs'
import { apiCall, pushRows, syncFeed } from './lib/journeys.mjs'
import { signedInPage, twoFamilies, useShareByApi } from './lib/market.mjs'

const server = await startServer()
const browser = await launchBrowser()

const boardRows = (page) =>
  page.locator('.board tbody tr').evaluateAll((rows) => rows.map((row) => [...row.querySelectorAll('td')].map((td) => td.textContent.trim())))
const statusText = (page) => page.locator('[data-status] p').textContent()

try {
  const { a, b, weekDay } = await twoFamilies(server)
  const share = await apiCall(server, 'POST', '/schedule-market/shares', { title: '小米的课表', description: '', grade: null, week_plan_id: a.planId }, a.token)
  const linkedA = await useShareByApi(server, a, share.share_code)
  const linkedB = await useShareByApi(server, b, share.share_code)
  // Each family ticks today's lesson of its linked week.
  for (const [family, linked] of [
    [a, linkedA],
    [b, linkedB],
  ]) {
    const todayLesson = (await syncFeed(server, family.token)).find(
      (r) => r.entity_type === 'lesson' && r.action !== 'delete' && r.payload?.week_plan_id === linked.week_plan_id && r.payload?.week_day === weekDay,
    )
    assert.ok(todayLesson, 'the linked week holds today’s lesson')
    await pushRows(server, family.token, [
      ['lesson_completion', { id: randomUUID(), lesson_id: todayLesson.entity_id, completed_at: new Date().toISOString(), source: 'manual' }],
    ])
  }

  // B's board: its own child by name, the other family by pseudonym only.
  const pageB = await signedInPage(browser, server, b)
  const competitionPath = `${server.origin}/app/competition/${encodeURIComponent(share.id)}`
  await pageB.goto(competitionPath)
  await pageB.waitForSelector('[data-status]')
  assert.equal(await statusText(pageB), '参赛中 · 内容完整')
  await eventually(async () => (await boardRows(pageB)).length === 2)
  // A tie shares the rank and keeps the order of joining.
  const [first, second] = await boardRows(pageB)
  assert.equal(first[0], '1')
  assert.match(first[1], /^选手 [0-9A-Z]{4}$/)
  assert.equal(first[2], '1 节')
  assert.deepEqual(second, ['1', '豆豆', '1 节'])
  const html = await pageB.content()
  for (const id of [a.userId, a.childId]) assert.ok(!html.includes(id), `the page shows family A's id ${id}`)
  await pageB.click('button:has-text("日榜")')
  await pageB.waitForSelector('button[aria-pressed="true"]:has-text("日榜")')
  await eventually(async () => (await boardRows(pageB))[0]?.[2] === '1 节')
  await pageB.screenshot({ path: artifactPath('competition-board.png') })

  // B leaves: the card says so, offers no exit, and the board no longer lists B.
  await pageB.click('[data-status] button:has-text("退出比赛")')
  await pageB.click('[role=dialog] button:has-text("确认退出")')
  await pageB.waitForSelector('[role=dialog]', { state: 'detached' })
  assert.equal(await statusText(pageB), '已退出比赛')
  assert.equal(await pageB.locator('[data-status] button').count(), 0)
  await eventually(async () => (await boardRows(pageB)).length === 1)

  // A changes the week: the save asks first, then leaves the competition.
  const pageA = await signedInPage(browser, server, a)
  await pageA.goto(`${server.origin}/app/schedule`)
  await pageA.waitForSelector('.week-lesson')
  await pageA.click('button:has-text("编辑课表")')
  await pageA.fill('input[name=pin-digits]', a.user.pin)
  await pageA.press('input[name=pin-digits]', 'Enter')
  await pageA.waitForSelector('.editor-view')
  await pageA.locator('.paper-card .remove').first().click()
  await pageA.click('button:has-text("保存本周课表")')
  await pageA.waitForSelector('[role=dialog]:has-text("保存会退出比赛")')
  await pageA.click('[role=dialog] button:has-text("继续保存并退赛")')
  await pageA.waitForSelector('.week-grid')
  assert.equal(await pageA.locator('.week-lesson').count(), 1)
  // the changed week reaches the server by the background push; the status follows it
  await eventually(
    async () => {
      await pageA.goto(competitionPath)
      await pageA.waitForSelector('[data-status]')
      return (await statusText(pageA)) === '已退出（课表内容被修改）'
    },
    { timeoutMs: 30000, intervalMs: 500 },
  )
  assert.equal(await pageA.locator('[data-status] button').count(), 0)
} finally {
  await browser.close()
  await server.stop()
}
console.log('competition journey passed')
