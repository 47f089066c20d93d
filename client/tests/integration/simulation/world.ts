// The family a replay plays with: the real server, the devices, the family's children and its share
// code, and which device a request comes from.
import { addDays, isoWeek, mondayOfWeekParam, todayLocal } from '@/core/dates'
import { createDevice, type Device } from '../devices'
import type { RealServer } from '../realServer'
import { installNetwork } from './network'

export const DEVICES = 3
export const CHILDREN = ['小雨', '小川']
export const COURSES = ['数学', '英语', '围棋', '钢琴']
export const PASSWORD = 'Tarnoveli-2026!'

export interface Family {
  server: RealServer
  devices: Device[]
  childIds: string[]
  /** The account every device is signed in to. */
  username: string
  /** The code of a share of the family's first plan, which the market steps put to use. */
  shareCode: string
  /** Rows (`store/id`) that must be on the server in the end: nothing in the history removes them. */
  kept: Set<string>
  /** Devices with changes the server refused, which the family gives up once everyone synced. */
  toDiscard: Set<number>
  /** Every value a device set for a preference, by setting. */
  prefsSet: Record<string, unknown[]>
  /**
   * The weeks ("child monday") the server wrote into (a share used, an AI draft applied), where a
   * device's lessons written before it heard of that stand beside the server's by design.
   */
  serverWrote: Set<string>
  /**
   * Another family's account, which a second tab of a device signs in now and then, with the rows
   * (`store/id`) it holds of its own (what the server gives a new account).
   */
  other: { username: string; registered: boolean; own: Set<string> }
  /** Rows of this family a page found in a local store bound to the other account, as they were seen. */
  mixed: string[]
}

/** Which device a request comes from, by the bearer token each device signed in with. */
export const deviceOfToken = new Map<string, number>()

/** Tells the network which device a device's current token belongs to (after every sign-in). */
export function knowToken(family: Family, index: number): void {
  const token = family.devices[index]!.session.accessToken
  if (token) deviceOfToken.set(token, index)
}

let accounts = 0

export const promiseOf = (points: number) => ({
  title: `奖励 ${points} 分`,
  type: 'manual',
  start_date: todayLocal(),
  end_date: addDays(todayLocal(), 6),
  reward_type: 'points',
  reward_text: null,
  reward_points: points,
})

export const thisWeek = () => isoWeek(new Date())

/** Notes that the server wrote into the child's current week. */
export const serverWroteThisWeek = (family: Family, childId: string) => family.serverWrote.add(`${childId} ${mondayOfWeekParam(thisWeek())}`)

export async function openFamily(server: RealServer, tag: string): Promise<Family> {
  installNetwork()
  const n = ++accounts
  const username = `sim_${tag}_${n}`
  const devices: Device[] = []
  for (let d = 0; d < DEVICES; d++) devices.push(await createDevice(`${tag}-${n}-${d}`))
  const first = devices[0]!.use()
  await first.register(server, username, PASSWORD)
  // the family's starting point: two children and last month's plan, known to every device
  const childIds: string[] = []
  for (const name of CHILDREN) childIds.push((await first.repo.createChild({ name })).id)
  const thisMonday = mondayOfWeekParam(isoWeek(new Date()))
  for (const id of childIds) {
    await first.repo.putWeekPlan(id, addDays(thisMonday, -21), {
      lessons: COURSES.map((course, i) => ({ course_name: course, week_day: i + 1, start_time: '18:00', end_time: '18:30', duration_minutes: 30, points: 5 })),
    })
  }
  const today = todayLocal()
  for (const id of childIds) {
    await first.repo.createPromise(id, { ...promiseOf(10), start_date: addDays(today, -3), end_date: addDays(today, 3) })
  }
  await first.pushOnce()
  const firstPlan = (await first.repo.getWeekPlan(childIds[0]!, addDays(thisMonday, -21))).plan_id
  const share = await first.api.post<{ share_code: string }>('/schedule-market/shares', { title: '模拟课表', week_plan_id: firstPlan })
  const family: Family = {
    server,
    devices,
    childIds,
    username,
    shareCode: share.share_code,
    kept: new Set(),
    toDiscard: new Set(),
    prefsSet: {},
    serverWrote: new Set(),
    other: { username: `${username}_b`, registered: false, own: new Set() },
    mixed: [],
  }
  for (let d = 0; d < DEVICES; d++) {
    const device = devices[d]!.use()
    if (d > 0) await device.signIn(username, PASSWORD)
    knowToken(family, d)
    await device.repo.initLocalSession()
    await device.stopLoop()
  }
  return family
}
