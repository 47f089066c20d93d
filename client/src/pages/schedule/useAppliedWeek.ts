// A week applied on another page (an AI draft, a market share) was written by the server. Before the
// week is shown the page takes it in with one sync turn, which pushes pending edits before it pulls
// (a fresh download would drop them), then opens the child and week that were changed; the banners
// name that week.
import { ref } from 'vue'
import { useRoute } from 'vue-router'
import { syncEngine } from '@/core/data/sync'
import { appliedBannerText, appliedWeekOf, daysBetween, mondayOf } from './scheduleRules'
import type { SchedulePageState } from './useSchedulePage'

export function useAppliedWeek(page: SchedulePageState) {
  const route = useRoute()
  // The banners come from the query as the page was opened; the query keeps them.
  const applied = appliedWeekOf(route.query)
  const childId = typeof route.query.child === 'string' ? route.query.child : ''
  const todayMonday = mondayOf(page.todayIso)
  const monday = applied.monday ?? todayMonday
  const aiBanner = ref(applied.ai)
  const marketBanner = ref(applied.market)
  const aiText = appliedBannerText('ai', monday, todayMonday)
  const marketText = appliedBannerText('market', monday, todayMonday)

  /** Runs before the page loads its week. */
  async function takeIn(): Promise<void> {
    if (!applied.ai && !applied.market) return
    const pickNamedChild = () => {
      if (childId && page.children.value.some((c) => c.id === childId)) page.pickChild(childId)
    }
    // the week's name and child show while the sync runs
    page.offset.value = daysBetween(todayMonday, monday)
    pickNamedChild()
    page.loading.value = true
    try {
      await syncEngine.freshTurn()
      // the sync may have brought the child itself
      await page.reloadChildren()
      pickNamedChild()
    } finally {
      page.loading.value = false
    }
  }

  /** Another week hides both banners; back to this week hides the AI banner. */
  function weekMoved(days: number | 'today'): void {
    aiBanner.value = false
    if (days !== 'today') marketBanner.value = false
  }

  return { aiBanner, marketBanner, aiText, marketText, takeIn, weekMoved }
}
