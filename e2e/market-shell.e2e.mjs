// The timetable market inside the real desktop shell under Xvfb, on hash routes: family B opens the
// market list, the share of family A with its week preview (whose video badge opens in the system's
// default program), uses it for its child and lands on the schedule page with the market banner and
// the shared lessons.
import assert from 'node:assert/strict'
import { rmSync } from 'node:fs'
import { apiCall } from './lib/journeys.mjs'
import { startServer } from './lib/harness.mjs'
import { TIME_ZONE, twoFamilies } from './lib/market.mjs'
import { pageHelpers, privateFolders, recordOpenedAddresses, runShellJourney, waitFor } from './lib/shell-harness.mjs'

const server = await startServer()
const folders = privateFolders()
const handler = recordOpenedAddresses(folders)

try {
  const { a, b } = await twoFamilies(server)
  const share = await apiCall(server, 'POST', '/schedule-market/shares', { title: '小米的课表', description: '', grade: null, week_plan_id: a.planId }, a.token)

  const script = `${pageHelpers}
const text = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim())
journey(async () => {
  await signIn(${JSON.stringify(b.user.name)}, ${JSON.stringify(b.user.password)})
  await until(() => location.hash === '#/')
  location.hash = '#/market'
  await until(() => document.querySelector('.share-card'))
  const codes = text('.share-card .code')
  document.querySelector('.share-card').click()
  await until(() => document.querySelector('.week .day .lesson'))
  const detailRoute = location.hash
  const preview = text('.week .lesson .name')
  document.querySelector('.week .lesson .badge').click()
  const stillOnDetail = location.hash
  button('使用这份课表').click()
  await until(() => button('确认使用'))
  button('确认使用').click()
  await until(() => location.hash.startsWith('#/schedule?') && document.querySelector('.applied-banner') && document.querySelector('.week-lesson'))
  report({
    done: true,
    codes,
    detailRoute,
    preview,
    stillOnDetail,
    scheduleRoute: location.hash,
    banner: document.querySelector('.applied-banner').textContent.replace('×', '').trim(),
    title: document.querySelector('.hero-title').textContent,
    lessons: text('.week-lesson .lesson-name'),
  })
})
`
  const result = await runShellJourney({
    args: [`--api-base=${server.apiBase}`],
    env: { TZ: TIME_ZONE },
    script,
    timeoutMs: 90000,
    screenshotName: 'market-shell.png',
    folders,
    beforeStop: () => waitFor(() => handler.opened().length > 0, 15000, 'the video link').catch(() => {}),
  })
  assert.deepEqual(result.codes, [share.share_code])
  assert.equal(result.detailRoute, `#/market/${share.id}`)
  assert.deepEqual([...result.preview].sort(), ['数学', '阅读'])
  assert.equal(result.stillOnDetail, result.detailRoute)
  assert.deepEqual(handler.opened(), ['https://www.bilibili.com/video/BV1xx411c7XX'])
  assert.match(result.scheduleRoute, /^#\/schedule\?.*market_applied=1/)
  assert.equal(result.banner, '已应用课表市场方案')
  assert.equal(result.title, '豆豆的周课表')
  assert.deepEqual([...result.lessons].sort(), ['数学', '阅读'])
} finally {
  await server.stop()
  rmSync(folders.root, { recursive: true, force: true })
}
console.log('market shell journey passed')
