// Two families for the market and competition journeys, each an account with one child; the first
// child has a week of its own on the server (one lesson today, so a completion counts on the boards).
import { randomUUID } from 'node:crypto'
import { apiCall, localCalendar, pushRows, registerByApi, signInOnPage, skipNotifyExplainer } from './journeys.mjs'

export const TIME_ZONE = 'Asia/Shanghai' // the server's family time zone by default

const minutesBetween = (start, end) => Number(end.slice(0, 2)) * 60 + Number(end.slice(3)) - (Number(start.slice(0, 2)) * 60 + Number(start.slice(3)))

async function family(server, { name, childName, phone }) {
  const user = { name, email: `${name}@example.com`, password: `${name}-pass-1`, pin: '1234' }
  const registered = await registerByApi(server, { ...user, phone })
  const childId = randomUUID()
  await pushRows(server, registered.access_token, [
    ['child', { id: childId, name: childName, sort_no: 0, status: 'active', salutation_preference: 'auto', birth_year: 2017 }],
  ])
  return { user, token: registered.access_token, userId: String(registered.user.id), childId, childName }
}

/** Family A (小米, with this week's lessons and a video link on maths) and family B (豆豆, no week). */
export async function twoFamilies(server) {
  const { monday, today, weekDay } = localCalendar(TIME_ZONE)
  const a = await family(server, { name: 'market_a', childName: '小米', phone: '13600000001' })
  const b = await family(server, { name: 'market_b', childName: '豆豆', phone: '13600000002' })
  const planId = randomUUID()
  const mathId = randomUUID()
  // Sunday: a share used today is written from today on, so both lessons are written on any day.
  const otherDay = 7
  const lessons = [
    { day: weekDay, name: '数学', course_id: mathId, start: '19:00', end: '19:45' },
    { day: otherDay, name: '阅读', course_id: null, start: '18:00', end: '18:30' },
  ]
  const dateOf = (day) => {
    const date = new Date(`${monday}T00:00:00Z`)
    date.setUTCDate(date.getUTCDate() + day - 1)
    return date.toISOString().slice(0, 10)
  }
  await pushRows(server, a.token, [
    ['course', { id: mathId, name: '数学', category_id: null, default_duration_minutes: 45, default_points: 3, source: 'user', status: 'active' }],
    [
      'course_link',
      {
        id: randomUUID(),
        course_id: mathId,
        kind: 'bilibili',
        platform: 'any',
        title: '数学动画',
        url: 'https://www.bilibili.com/video/BV1xx411c7XX',
        app_package: null,
        bili_series_id: null,
        bvid: 'BV1xx411c7XX',
        sort_no: 0,
      },
    ],
    ['week_plan', { id: planId, child_id: a.childId, week_start_date: monday, status: 'active' }],
    ...lessons.map((l) => [
      'lesson',
      {
        id: randomUUID(),
        week_plan_id: planId,
        child_id: a.childId,
        lesson_date: dateOf(l.day),
        week_day: l.day,
        course_id: l.course_id,
        course_name: l.name,
        start_time: l.start,
        end_time: l.end,
        duration_minutes: minutesBetween(l.start, l.end),
        points: 3,
      },
    ]),
  ])
  return { a: { ...a, planId }, b, monday, today, weekDay, otherDay }
}

/** Redeems a share for the family's child through the API; answers the link's data (week_plan_id, ...). */
export async function useShareByApi(server, family, shareCode) {
  const { redemption_id } = await apiCall(server, 'POST', '/schedule-market/redeem', { share_code: shareCode }, family.token)
  return apiCall(
    server,
    'POST',
    `/schedule-market/redemptions/${encodeURIComponent(redemption_id)}/link-plan`,
    { child_id: family.childId, child_name: family.childName, grade: null },
    family.token,
  )
}

/** A fresh browser context for the family, signed in on the sign-in page; answers its page. */
export async function signedInPage(browser, server, family, { width = 1280 } = {}) {
  const context = await browser.newContext({ viewport: { width, height: 900 }, locale: 'zh-CN', timezoneId: TIME_ZONE })
  await skipNotifyExplainer(context)
  const page = await context.newPage()
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, family.user.name, family.user.password)
  await page.waitForURL(/\/app\/$/)
  return page
}
