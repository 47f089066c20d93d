import navHome from './icons/nav_home.png'
import navSchedule from './icons/nav_schedule.png'
import navStats from './icons/nav_stats.png'
import navPoints from './icons/nav_points.png'
import navPromises from './icons/nav_promises.png'
import iconChildren from './icons/icon_children.png'
import iconBook from './icons/icon_book.png'
import iconPlanner from './icons/icon_planner.png'

export type LineIconName = 'bag' | 'gear' | 'person' | 'bell' | 'dots'

/** A navigation entry: its target, label and either an image or a drawn line icon. */
export interface NavEntry {
  to: string
  label: string
  image?: string
  icon?: LineIconName
}

export const primaryNav: NavEntry[] = [
  { to: '/', label: '今日', image: navHome },
  { to: '/schedule', label: '课表', image: navSchedule },
  { to: '/stats', label: '统计', image: navStats },
  { to: '/points', label: '积分', image: navPoints },
  { to: '/promises', label: '约定', image: navPromises },
]

export const secondaryNav: NavEntry[] = [
  { to: '/admin?tab=children', label: '宝贝', image: iconChildren },
  { to: '/admin?tab=courses', label: '课程库', image: iconBook },
  { to: '/market', label: '课表市场', icon: 'bag' },
  { to: '/settings', label: '设置', icon: 'gear' },
]

export const moreSheetNav: NavEntry[] = [
  ...secondaryNav,
  { to: '/account', label: '账号', icon: 'person' },
  { to: '/ai-schedule', label: 'AI 排课', image: iconPlanner },
]
