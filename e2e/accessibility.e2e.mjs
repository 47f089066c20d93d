// Every page as a screen reader and a phone meet it: axe-core over every route at 1280 and 390 px,
// signed out, signed in without a child and with a family's data (names and titles at their length
// limits), and with the dialogs open. A rule of impact serious or critical fails the journey, and so do
// heading-order, page-has-heading-one and landmark-unique. Colour contrast is checked again in every
// theme and colour mode. At 390 px no page is wider than the screen, and the headers of the points,
// promises, statistics and settings pages show their own pictures.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import path from 'node:path'
import { artifactPath, launchBrowser, repoRoot, startServer } from './lib/harness.mjs'
import { apiCall, localCalendar, pushRows, registerByApi, signInOnPage, skipNotifyExplainer } from './lib/journeys.mjs'
import { layoutFaults } from './lib/layout.mjs'
import { useShareByApi } from './lib/market.mjs'

const TIME_ZONE = 'Asia/Shanghai'
const WIDTHS = [1280, 390]
const axeSource = readFileSync(createRequire(path.join(repoRoot, 'client/package.json')).resolve('axe-core/axe.min.js'), 'utf8')
const fieldLimits = JSON.parse(readFileSync(path.join(repoRoot, 'fixtures/field-limits.json'), 'utf8'))
// Moderate rules that every page keeps passing besides the serious and critical ones.
const ALSO_FAILING = new Set(['heading-order', 'page-has-heading-one', 'landmark-unique'])
// Every theme and colour mode besides the default one the first scan sees.
const themeIds = [
  ...readFileSync(path.join(repoRoot, 'client/src/core/theme/themeStore.ts'), 'utf8')
    .match(/themeIds = \[([^\]]*)\]/)[1]
    .matchAll(/'(\w+)'/g),
].map((m) => m[1])
const otherThemes = themeIds.flatMap((theme) => ['light', 'dark'].map((mode) => ({ theme, mode }))).slice(1)

/** The most characters a text field takes: `group.field` of a synced row or of a request. */
const textLimit = (key) => {
  const [group, field] = key.split('.')
  return (fieldLimits.rows[group] ?? fieldLimits.requests[group])[field].text
}
/** A text of exactly the field's limit, from a repeated stem. */
const atLimit = (key, stem) => stem.repeat(Math.ceil(textLimit(key) / stem.length)).slice(0, textLimit(key))

const parent = { name: 'axe_family', email: 'axe@example.com', password: 'axe-pass-1', pin: '1234', phone: '13900000036' }
const newcomer = { name: 'axe_newcomer', email: 'axe-new@example.com', password: 'axe-pass-2', pin: '1234', phone: '13900000037' }
// One name that wraps anywhere and one that has no place to break.
const childNames = [atLimit('child.name', '欧阳诗涵'), atLimit('child.name', 'Maximiliane-Alexandrina')]

const server = await startServer()
const browser = await launchBrowser()

/** The family: two children with long names, a course library, this week's lessons, points and a promise. */
async function seedFamily() {
  const { access_token: token } = await registerByApi(server, parent)
  const { monday, today, weekDay } = localCalendar(TIME_ZONE)
  const childIds = childNames.map(() => randomUUID())
  const categoryId = randomUUID()
  const courseId = randomUUID()
  const courseName = atLimit('course.name', '少儿编程思维')
  const planIds = childIds.map(() => randomUUID())
  const promiseId = randomUUID()
  const now = new Date().toISOString()
  const lesson = (i, start, end, name, course_id) => ({
    id: randomUUID(),
    week_plan_id: planIds[i],
    child_id: childIds[i],
    lesson_date: today,
    week_day: weekDay,
    course_id,
    course_name: name,
    start_time: start,
    end_time: end,
    duration_minutes: (Number(end.slice(0, 2)) - Number(start.slice(0, 2))) * 60 + Number(end.slice(3)) - Number(start.slice(3)),
    points: 3,
  })
  const lessons = [
    lesson(0, '08:00', '08:45', courseName, courseId),
    lesson(0, '19:00', '19:30', '阅读', null),
    lesson(1, '09:00', '09:40', atLimit('lesson.course_name', '钢琴'), null),
  ]
  await pushRows(server, token, [
    ...childNames.map((name, i) => ['child', { id: childIds[i], name, sort_no: i, status: 'active', salutation_preference: 'auto', birth_year: 2016 }]),
    ['course_category', { id: categoryId, name: atLimit('course_category.name', '主科'), sort_no: 0, source: 'user' }],
    [
      'course_link',
      {
        id: randomUUID(),
        course_id: courseId,
        kind: 'web',
        platform: 'any',
        title: '编程入门',
        url: 'https://example.com/coding',
        app_package: null,
        bili_series_id: null,
        bvid: null,
        sort_no: 0,
      },
    ],
    [
      'course',
      {
        id: courseId,
        name: courseName,
        category_id: categoryId,
        default_duration_minutes: 45,
        default_points: 3,
        source: 'user',
        status: 'active',
        remark: atLimit('course.remark', '备注'),
      },
    ],
    ...planIds.map((id, i) => ['week_plan', { id, child_id: childIds[i], week_start_date: monday, status: 'active' }]),
    ...lessons.map((row) => ['lesson', row]),
    ['lesson_completion', { id: randomUUID(), lesson_id: lessons[0].id, completed_at: new Date().toISOString(), source: 'manual' }],
    [
      'points_ledger',
      {
        id: randomUUID(),
        child_id: childIds[0],
        entry_type: 'manual_add',
        delta: 20,
        note: atLimit('points_ledger.note', '帮忙做家务'),
        created_at: now,
        source_table: null,
        source_id: null,
      },
    ],
    [
      'promise',
      {
        id: promiseId,
        child_id: childIds[0],
        title: atLimit('promise.title', '坚持阅读'),
        type: 'rule',
        start_date: monday,
        end_date: today,
        reward_type: 'points',
        reward_text: atLimit('promise.reward_text', '周末去动物园'),
        reward_points: 10,
        status: 'active',
        fulfilled_at: null,
        created_at: now,
      },
    ],
    [
      'promise_condition',
      {
        id: randomUUID(),
        promise_id: promiseId,
        child_id: childIds[0],
        seq: 0,
        cond_type: 'points',
        target: 50,
        course_id: null,
        course_name: null,
        created_at: now,
      },
    ],
  ])
  const share = await apiCall(
    server,
    'POST',
    '/schedule-market/shares',
    { title: atLimit('market_share.title', '暑假课表'), description: atLimit('market_share.description', '每天读书'), grade: null, week_plan_id: planIds[0] },
    token,
  )
  // the first child takes part in the share's competition: its page shows the board and the exit button
  await useShareByApi(server, { token, childId: childIds[0], childName: childNames[0] }, share.share_code)
  return { token, share, weekDay }
}

// Text and fill pairs that are fixed as they are, even where they read under 4.5:1: the tokens' white
// on the primary and danger fills (the default theme's light mode), and the white letters of a shared
// week's link badges on their own colours.
const FIXED_PAIRS = [
  ['--tv-on-primary', '--tv-primary'],
  ['--tv-on-primary', '--tv-danger'],
  ...['#fb7299', '#f0a03c', '#4a90d9'].map((badge) => ['#ffffff', badge]),
]

/** axe-core's findings that fail the journey, as short lines; `rules` narrows the run to those rules. */
async function axeFaults(page, rules) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource })
  return page.evaluate(
    async ({ rules, fixedPairs, alsoFailing }) => {
      // a token's colour as axe-core writes it: #rrggbb
      const probe = document.body.appendChild(document.createElement('i'))
      const hex = (colour) => {
        probe.style.color = colour.startsWith('--') ? `var(${colour})` : colour
        const [r, g, b] = getComputedStyle(probe)
          .color.match(/[\d.]+/g)
          .map(Number)
        return `#${[r, g, b].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')}`
      }
      const fixed = new Set(fixedPairs.map(([fg, bg]) => `${hex(fg)} ${hex(bg)}`))
      probe.remove()
      const options = rules ? { runOnly: { type: 'rule', values: rules } } : {}
      const result = await window.axe.run(document, { ...options, resultTypes: ['violations'] })
      return result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical' || alsoFailing.includes(v.id))
        .flatMap((v) =>
          v.nodes
            .filter((n) => {
              const data = n.any[0]?.data
              return !(v.id === 'color-contrast' && data && fixed.has(`${data.fgColor} ${data.bgColor}`))
            })
            .map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')} ${n.failureSummary.split('\n').slice(1, 2).join('').trim()}`),
        )
    },
    { rules, fixedPairs: FIXED_PAIRS, alsoFailing: [...ALSO_FAILING] },
  )
}

/** Waits until the page's own content is there and the network has gone quiet. */
async function settle(page, ready) {
  if (ready) await page.locator(ready).first().waitFor()
  await page.waitForLoadState('networkidle')
  await page.evaluate(() => document.fonts.ready)
}

const faults = []
const faultsFile = artifactPath('accessibility-faults.txt')
writeFileSync(faultsFile, '')
/** Keeps the faults, also in an artefact as they are found, so that a run stopped half-way still shows them. */
function keep(found) {
  faults.push(...found)
  if (found.length) appendFileSync(faultsFile, `${found.join('\n')}\n`)
}

/** Switches the page's theme and waits until the colours' transitions have ended, so that axe reads the theme's own. */
async function showTheme(page, theme, mode) {
  await page.evaluate(
    async ([theme, mode]) => {
      Object.assign(document.documentElement.dataset, { theme, colorMode: mode })
      // transitions only: an endless animation (a spinner) never finishes
      const transitions = document.getAnimations().filter((animation) => animation instanceof CSSTransition)
      await Promise.all(transitions.map((transition) => transition.finished.catch(() => {})))
    },
    [theme, mode],
  )
}

/** Scans what the page shows now: every rule in the default theme, contrast in the others; at 390 px the layout too. */
async function scan(page, where, width) {
  const label = `${where} @${width}`
  keep((await axeFaults(page)).map((f) => `${label}: ${f}`))
  if (width < 768) keep((await layoutFaults(page)).map((f) => `${label}: ${f}`))
  for (const { theme, mode } of otherThemes) {
    await showTheme(page, theme, mode)
    keep((await axeFaults(page, ['color-contrast'])).map((f) => `${label} ${theme}/${mode}: ${f}`))
  }
  await showTheme(page, 'morning', 'light')
  await page.screenshot({ path: artifactPath(`accessibility-${where.replace(/\W+/g, '-')}-${width}.png`), fullPage: true })
}

/** The page's header shows the picture of that name, or a line that says what it shows instead. */
async function heroPictureFault(page, where, picture) {
  const src = await page.locator('.page-hero .hero-illustration').getAttribute('src')
  return src?.includes(`/${picture}-`) ? [] : [`${where}: the header shows ${src} instead of ${picture}`]
}

async function newPage(width) {
  const context = await browser.newContext({ viewport: { width, height: 900 }, locale: 'zh-CN', timezoneId: TIME_ZONE })
  await skipNotifyExplainer(context)
  return context.newPage()
}

async function enterPin(page) {
  await page.locator('input[name=pin-digits]').waitFor()
  await page.fill('input[name=pin-digits]', parent.pin)
  await page.press('input[name=pin-digits]', 'Enter')
  await page.locator('.pin-layer').waitFor({ state: 'detached' })
}

try {
  const { share, weekDay } = await seedFamily()
  await registerByApi(server, newcomer)
  const app = (address) => `${server.origin}/app${address}`

  for (const width of WIDTHS) {
    // Signed out: the sign-in form, the registration form, the forgotten-password dialog, a guarded address.
    const out = await newPage(width)
    await out.goto(app('/schedule'))
    await out.waitForURL(/\/app\/login\?redirect=/)
    await settle(out, 'button.login-submit')
    await scan(out, 'login', width)
    await out.click('button.link-button:has-text("注册")')
    await settle(out, 'input[name=email-code]')
    await scan(out, 'register', width)
    await out.click('button.link-button:has-text("登录")')
    await out.click('button:has-text("忘记密码")')
    await settle(out, '[role=dialog]')
    await scan(out, 'forgot-password dialog', width)
    await out.context().close()

    // Signed in without a child: the welcome page.
    const fresh = await newPage(width)
    await fresh.goto(app('/login'))
    await signInOnPage(fresh, newcomer.name, newcomer.password)
    await fresh.waitForURL(/\/app\/welcome$/)
    await settle(fresh, 'input[name=name]')
    await scan(fresh, 'welcome', width)
    await fresh.context().close()

    // Signed in with the family's data.
    const page = await newPage(width)
    await page.goto(app('/login'))
    await signInOnPage(page, parent.name, parent.password)
    await page.waitForURL(/\/app\/$/)
    // [where, address, what shows that it has loaded, the picture its header shows]
    const pages = [
      ['today', '/', '.page-hero .hero-title'],
      ['schedule', '/schedule', 'text=阅读'],
      ['stats', '/stats', '.page-hero', 'icon_crown'],
      ['points', '/points', '[data-testid="balance"]', 'icon_star_coin'],
      ['promises', '/promises', `text=${atLimit('promise.title', '坚持阅读')}`, 'icon_gift'],
      ['admin children', '/admin?tab=children', `text=${childNames[1]}`],
      ['admin courses', '/admin?tab=courses', `text=${atLimit('course.name', '少儿编程思维')}`],
      ['account', '/account', '.page-hero'],
      ['market', '/market', '.page-hero'],
      ['market share', `/market/${encodeURIComponent(share.id)}`, '.page-hero'],
      ['competition', `/competition/${encodeURIComponent(share.id)}`, '[data-status]'],
      ['ai schedule', '/ai-schedule', '.page-hero'],
      ['unknown address', '/no-such-page', 'h1'],
    ]
    for (const [where, address, ready, picture] of pages) {
      await page.goto(app(address))
      await settle(page, ready)
      await scan(page, where, width)
      if (picture) keep(await heroPictureFault(page, where, picture))
    }
    await page.goto(app(`/competition/${encodeURIComponent(share.id)}`))
    await settle(page, '[data-status] button:has-text("退出比赛")')
    await page.click('[data-status] button:has-text("退出比赛")')
    await settle(page, '[role=dialog]')
    await scan(page, 'competition exit dialog', width)
    await page.click('[role=dialog] button:has-text("取消")')

    // The dialogs: the parent PIN before settings, the settings page, the lesson dialog, the editor.
    await page.goto(app('/settings'))
    await settle(page, '.pin-layer')
    await scan(page, 'parent PIN dialog', width)
    await enterPin(page)
    await settle(page, '.page-hero')
    await scan(page, 'settings', width)
    keep(await heroPictureFault(page, 'settings', 'icon_star_coin'))

    await page.goto(app('/schedule'))
    await settle(page, 'text=阅读')
    await page.click('button:has-text("编辑课表")')
    await settle(page, '.editor-view')
    await scan(page, 'week editor', width)
    await page.locator(`.day-column[data-day="${weekDay}"] .paper-card`, { hasText: '阅读' }).click()
    await settle(page, '[role=dialog]')
    await scan(page, 'lesson dialog', width)
    await page.click('[role=dialog] button:has-text("取消")')

    if (width < 768) {
      await page.goto(app('/'))
      await settle(page, '.page-hero .hero-title')
      await page.click('button:has-text("更多")')
      await settle(page, '.more-sheet')
      await scan(page, 'more sheet', width)
    }
    await page.context().close()
  }
  assert.deepEqual(faults, [], `accessibility faults:\n${faults.join('\n')}`)
} finally {
  await browser.close()
  await server.stop()
}
