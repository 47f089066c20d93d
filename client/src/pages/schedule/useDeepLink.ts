// Follows a link to one lesson (query lesson, date, child): opens its child's week, highlights the
// lesson or its day for a moment, then drops the link's keys from the query.
import { nextTick, onBeforeUnmount, ref, watch } from 'vue'
import { useRoute, useRouter, type LocationQuery } from 'vue-router'
import { lessonKey } from '@/core/week/lessons'
import { deepLinkMissText, deepLinkOf, deepLinkPlan } from './scheduleRules'
import type { SchedulePageState } from './useSchedulePage'

export const HIGHLIGHT_MS = 2200
const LINK_KEYS = ['date', 'lesson', 'child'] as const

function withoutLinkKeys(query: LocationQuery): LocationQuery {
  const rest = { ...query }
  for (const key of LINK_KEYS) delete rest[key]
  return rest
}

// Keys hold course names, so they are compared, never put into a selector.
function scrollToMiddle(attribute: 'lessonKey' | 'dayIso', value: string) {
  const selector = attribute === 'lessonKey' ? '[data-lesson-key]' : '[data-day-iso]'
  const element = [...document.querySelectorAll<HTMLElement>(selector)].find((e) => e.dataset[attribute] === value)
  element?.scrollIntoView?.({ behavior: 'smooth', block: 'center' })
}

export function useDeepLink(page: SchedulePageState) {
  const route = useRoute()
  const router = useRouter()
  const highlightKey = ref('')
  const targetDate = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined

  // The page may have been left while it was still loading (a tapped notice opens the Today page):
  // the query of the route that replaced it is not this page's link.
  const onPage = () => route.path === '/schedule'

  async function follow(): Promise<void> {
    if (!onPage()) return
    const link = deepLinkOf(route.query)
    if (!link) return
    const plan = deepLinkPlan(
      link,
      page.children.value.map((c) => c.id),
      page.todayIso,
    )
    if (plan.gone) {
      await router.replace({ query: withoutLinkKeys(route.query) })
      await router.push({ path: '/', query: { hint: 'lesson-gone' } })
      return
    }
    page.mode.value = 'single'
    page.endEditing()
    if (plan.childId) page.pickChild(plan.childId)
    if (plan.offset !== null) page.offset.value = plan.offset
    await page.loadWeek()
    if (!onPage()) return

    if (link.lesson || link.date) {
      targetDate.value = link.date
      const found = link.lesson ? page.week.value?.lessons.find((l) => l.id === link.lesson) : undefined
      if (found) {
        highlightKey.value = lessonKey(found)
        await nextTick()
        scrollToMiddle('lessonKey', highlightKey.value)
      } else {
        highlightKey.value = ''
        if (link.date) {
          await nextTick()
          scrollToMiddle('dayIso', link.date)
        }
        page.showNotice(deepLinkMissText(!!link.date))
      }
    }
    clearTimeout(timer)
    timer = setTimeout(() => {
      highlightKey.value = ''
      targetDate.value = ''
      void router.replace({ query: withoutLinkKeys(route.query) })
    }, HIGHLIGHT_MS)
  }

  watch(
    () => [route.path, route.query.lesson, route.query.date, route.query.child],
    () => {
      if (onPage()) void follow()
    },
  )
  onBeforeUnmount(() => clearTimeout(timer))

  return { highlightKey, targetDate, follow }
}
