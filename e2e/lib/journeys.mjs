// Steps many journeys take before the part they test: calls to the API, registration with the code
// from the mail spool, and signing in on the sign-in page.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { eventually } from './harness.mjs'

/** One API call; asserts the envelope's success code and answers its data. */
export async function apiCall(server, method, path, body, token) {
  const headers = { 'Content-Type': 'application/json' }
  if (token) headers.Authorization = `Bearer ${token}`
  const res = await fetch(`${server.apiBase}${path}`, { method, headers, body: body && JSON.stringify(body) })
  const envelope = await res.json()
  assert.equal(envelope.code, 0, `${method} ${path}: ${JSON.stringify(envelope)}`)
  return envelope.data
}

/** Waits for a code mailed to the address after the first `mailsBefore` mails; answers it. */
export function mailedCode(server, email, mailsBefore = 0) {
  return eventually(() => server.readMail(email).length > mailsBefore && server.latestCode(email))
}

/** Registers an account through the API with the mailed code; answers the register call's data. */
export async function registerByApi(server, { name, email, password, phone, pin = '1234', deviceId = 'setup' }) {
  await apiCall(server, 'POST', '/auth/email-code', { purpose: 'register', email })
  const code = await mailedCode(server, email)
  return apiCall(server, 'POST', '/auth/register', {
    username: name,
    password,
    email,
    phone,
    email_code: code,
    parent_pin: pin,
    device_id: deviceId,
    device_name: 'setup',
  })
}

/** Fills the sign-in page's register form below the e-mail address; does not submit it. */
export async function fillRegisterForm(page, { code, phone, name, password, pin, pinConfirm = pin }) {
  await page.fill('input[name=email-code]', code)
  await page.fill('input[name=phone]', phone)
  await page.fill('input[name=account]', name)
  await page.fill('input[name=password]', password)
  await page.fill('input[name=password-confirm]', password)
  await page.fill('input[name=parent-pin]', pin)
  await page.fill('input[name=parent-pin-confirm]', pinConfirm)
}

/** Signs in on the sign-in page that is open; the caller waits for where it leads. */
export async function signInOnPage(page, account, password) {
  await page.fill('input[name=account]', account)
  await page.fill('input[name=password]', password)
  await page.click('button.login-submit')
}

/**
 * Waits until the page has ended its refused session on the sign-in page with the reason. The page is
 * asked for a sync turn, whose first request meets the refusal; it may have met it on its own already
 * (then it is on the sign-in page, or on its way there, and the ask finds nothing to do).
 */
export async function expectSignedOut(page, reason = 'expired') {
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange'))).catch(() => {})
  await page.waitForURL(new RegExp(`/app/login\\?reason=${reason}$`), { timeout: 60000 })
}

/**
 * Counts the one-time notification explainer as shown in every page of the context: it opens over
 * the page after a week is saved, and its backdrop would take the clicks and dim the screenshots of
 * journeys that are about something else.
 */
export async function skipNotifyExplainer(context) {
  await context.addInitScript(() => localStorage.setItem('tv_notify_prompted_v1', '1'))
}

/** Pushes rows to the account as create operations of a setup device: [[entity_type, payload], ...]. */
export async function pushRows(server, token, rows, deviceId = 'setup') {
  const operations = rows.map(([entity_type, payload]) => ({
    op_id: randomUUID(),
    entity_type,
    entity_id: payload.id,
    action: 'create',
    payload,
    base_revision: null,
    client_ts: new Date().toISOString(),
  }))
  return apiCall(server, 'POST', '/sync/push', { device_id: deviceId, operations }, token)
}

/** Date and HH:MM of an instant in a time zone, as the page reads them there. */
export function zoneClock(ms, timeZone) {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-CA', {
      timeZone,
      hourCycle: 'h23',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
    })
      .formatToParts(new Date(ms))
      .map((p) => [p.type, p.value]),
  )
  return { date: `${parts.year}-${parts.month}-${parts.day}`, time: `${parts.hour}:${parts.minute}` }
}

/** The ISO weekday of a date (YYYY-MM-DD) and the Monday of its week. */
export function mondayOf(date) {
  const day = new Date(`${date}T00:00:00Z`)
  const weekDay = ((day.getUTCDay() + 6) % 7) + 1
  return { monday: new Date(day.getTime() - (weekDay - 1) * 86_400_000).toISOString().slice(0, 10), weekDay }
}

/** Today's date, its ISO weekday and the Monday of its week in a time zone, as the page computes them. */
export function localCalendar(timeZone) {
  const today = new Intl.DateTimeFormat('en-CA', { timeZone }).format(new Date())
  return { today, ...mondayOf(today) }
}

/** Row makers of a child's week plan and of its lessons on one day, as the web UI writes them. */
export function dayPlanRows({ monday, today, weekDay }) {
  const plan = (childId) => ({ id: randomUUID(), child_id: childId, week_start_date: monday, status: 'active' })
  const minutes = (time) => Number(time.slice(0, 2)) * 60 + Number(time.slice(3))
  const lesson = (planRow, course_name, start_time, end_time, points) => ({
    id: randomUUID(),
    week_plan_id: planRow.id,
    child_id: planRow.child_id,
    lesson_date: today,
    week_day: weekDay,
    course_id: null,
    course_name,
    start_time,
    end_time,
    duration_minutes: minutes(end_time) - minutes(start_time),
    points,
  })
  return { plan, lesson }
}

/** Every row of the account's change feed, page by page. */
export async function syncFeed(server, token) {
  const rows = []
  for (let cursor = 0; ;) {
    const page = await apiCall(server, 'GET', `/sync/changes?cursor=${cursor}&limit=500`, undefined, token)
    rows.push(...page.items)
    if (!page.has_more) return rows
    cursor = page.next_cursor
  }
}
