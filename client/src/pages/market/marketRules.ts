// The share input of a child's current week: an own plan by its id; an inherited week as its
// lessons, with each course's links read once.
import { weekdayNames } from '@/core/dates'
import type { ChildRow, WeekPlanView } from '@/core/data/repo'
import type { MarketCourseLink, MarketShareInput, MarketShareLesson } from '@/core/endpoints/market'

export async function shareInputOf(
  week: WeekPlanView,
  child: Pick<ChildRow, 'name' | 'grade'>,
  title: string,
  description: string,
  readLinks: (courseId: string) => Promise<MarketCourseLink[]>,
): Promise<MarketShareInput> {
  const base = {
    title: title.trim() || `${child.name}的课表`,
    description: description.trim(),
    grade: child.grade ?? null,
  }
  if (week.plan_id) return { ...base, week_plan_id: week.plan_id }
  const linksOf = new Map<string, Promise<MarketCourseLink[]>>()
  const lessons: MarketShareLesson[] = []
  for (const l of week.lessons) {
    let links: Promise<MarketCourseLink[]> = Promise.resolve([])
    if (l.course_id) {
      if (!linksOf.has(l.course_id)) {
        linksOf.set(
          l.course_id,
          readLinks(l.course_id).then((rows) =>
            rows.map((r) => ({ kind: r.kind, platform: r.platform, title: r.title, url: r.url, app_package: r.app_package, bvid: r.bvid })),
          ),
        )
      }
      links = linksOf.get(l.course_id)!
    }
    lessons.push({
      week_day: l.week_day,
      course_name: l.course_name,
      start_time: l.start_time.slice(0, 5),
      end_time: l.end_time.slice(0, 5),
      duration_minutes: l.duration_minutes,
      points: l.points,
      course_links: await links,
    })
  }
  return { ...base, lessons, week_start_date: week.week_start_date }
}

export const badgeOf = (kind: string) =>
  kind === 'bilibili' ? { letter: 'B', color: '#fb7299' } : kind === 'app' ? { letter: 'A', color: '#f0a03c' } : { letter: 'W', color: '#4a90d9' }

/** A typed code as the server looks it up: trimmed first (a code pasted from a chat brings blanks), then at most 6 characters, upper case. */
export function normalizeShareCode(input: string): string {
  return input.trim().slice(0, 6).toUpperCase()
}

/** Only web addresses of another family's share are opened. */
export function isWebLink(url: string | null | undefined): url is string {
  return typeof url === 'string' && /^https?:\/\//i.test(url.trim())
}

/** What the use dialog says: the share replaces the current week from today on; the days already
 *  past keep what they hold (the server writes no lesson there, it could only be missed). */
export function useDialogText(today: Date): string {
  const day = `${today.getMonth() + 1}月${today.getDate()}日 ${weekdayNames[((today.getDay() + 6) % 7) + 1]}`
  const from = today.getDay() === 1 ? `整周（从今天 ${day} 起）` : `从今天（${day}）起`
  return `会把分享课表应用到所选宝贝的当前周，${from}替换这一周的课表，已经过去的日子保持不变。使用后自动参加课表比赛；请真实打卡，异常补登会被标记。`
}
