// Two families meet in the timetable market, in Chromium against the real server: family A shares its
// child's week from the market page and gets a code; family B finds the share by that code (typed in
// lower case), previews the week with its video badge, likes it, uses it for its own child
// and lands on that child's week on the schedule page with the market banner, also after a reload.
import assert from 'node:assert/strict'
import { artifactPath, launchBrowser, startServer } from './lib/harness.mjs'
import { signedInPage, twoFamilies } from './lib/market.mjs'

const server = await startServer()
const browser = await launchBrowser()

try {
  const { a, b, weekDay, otherDay } = await twoFamilies(server)

  // Family A publishes its child's week.
  const pageA = await signedInPage(browser, server, a)
  await pageA.goto(`${server.origin}/app/market`)
  await pageA.waitForSelector('text=还没有共享课表，分享第一份吧。')
  await pageA.click('button:has-text("分享我的课表")')
  assert.equal(await pageA.inputValue('[role=dialog] input.tv-input'), '小米的课表分享')
  await pageA.click('button:has-text("生成分享码")')
  const code = (await (await pageA.waitForSelector('[data-created-code]')).textContent()).trim()
  assert.match(code, /^[A-Z0-9]{6}$/)
  await pageA.click('button:has-text("完成")')
  await pageA.waitForSelector(`.share-card:has-text("${code}")`)

  // Family B finds it by the code and previews the week with the course's video link.
  const pageB = await signedInPage(browser, server, b)
  await pageB.goto(`${server.origin}/app/market`)
  await pageB.fill('.code-input', code.toLowerCase())
  await pageB.press('.code-input', 'Enter')
  await pageB.waitForURL(/\/app\/market\/[^/]+$/)
  await pageB.waitForSelector('.week .day')
  assert.equal(await pageB.textContent('.hero-title'), '小米的课表分享')
  const day = (n) => pageB.locator(`.day[data-day="${n}"]`)
  assert.match(await day(weekDay).textContent(), /19:00 - 19:45\s*数学\s*B/)
  assert.equal(await day(weekDay).locator('.badge').getAttribute('title'), '数学动画')
  assert.match(await day(otherDay).textContent(), /18:00 - 18:30\s*阅读/)
  const emptyDay = [1, 2, 3, 4, 5, 6, 7].find((n) => n !== weekDay && n !== otherDay)
  assert.match(await day(emptyDay).textContent(), /无课程/)

  // A like counts once for this user, also after a reload.
  await pageB.click('[data-like]')
  await pageB.waitForSelector('[data-like].liked:has-text("♥ 1")')
  await pageB.reload()
  await pageB.waitForSelector('[data-like].liked:has-text("♥ 1")')

  // B uses the share for its child: the schedule page opens that child's week with the banner.
  await pageB.click('button:has-text("使用这份课表")')
  assert.equal(await pageB.inputValue('[role=dialog] select'), b.childId)
  await pageB.click('button:has-text("确认使用")')
  await pageB.waitForURL(/\/app\/schedule\?/)
  const query = new URL(pageB.url()).searchParams
  assert.equal(query.get('market_applied'), '1')
  assert.match(query.get('week') ?? '', /^\d{4}-\d{2}-\d{2}$/)
  const shownWeek = async () => {
    await pageB.waitForSelector('.week-lesson')
    return {
      title: await pageB.textContent('.hero-title'),
      banner: (await pageB.textContent('.applied-banner')).replace('×', '').trim(),
      lessons: await pageB.locator('.week-lesson .lesson-name').allTextContents(),
    }
  }
  const expected = { title: '豆豆的周课表', banner: '已应用课表市场方案', lessons: weekDay < otherDay ? ['数学', '阅读'] : ['阅读', '数学'] }
  assert.deepEqual(await shownWeek(), expected)
  await pageB.screenshot({ path: artifactPath('market-applied.png') })
  await pageB.reload()
  assert.deepEqual(await shownWeek(), expected)
  await pageB.click('.applied-banner [aria-label="关闭"]')
  assert.equal(await pageB.locator('.applied-banner').count(), 0)
} finally {
  await browser.close()
  await server.stop()
}
console.log('market journey passed')
