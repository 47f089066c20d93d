// State and actions of the points page: every child's points and day at once, the current child's
// record tabs loaded lazily; the adjust and redeem forms are usePointsForms.
import { computed, onMounted, reactive, ref, watch } from 'vue'
import { messageOf } from '@/core/apiError'
import { droppedAs } from '@/core/dropped'
import { crownPercent } from '@/core/day/crown'
import { markCrownedToday, summarizeChildDay, type ChildDaySummary } from './daySummary'
import { todayCounts } from '@/core/day/todayCounts'
import { useCompareMode } from '@/core/day/useCompareMode'
import { useWindowWidth } from '@/core/frame/useWindowWidth'
import type { ChildRow } from '@/core/data/repo/children'
import { getPoints, listAchievements, listCrowns, listRedemptions } from '@/core/data/repo/points'
import type { AchievementView, CrownView, PointsView, RedemptionView } from '@/core/data/repo/pointsRules'
import { useChildren } from '@/core/data/repo/useChildren'
import { usePointsForms } from './usePointsForms'

export const WIDE_FROM_PX = 1024
export type PointsTab = 'ledger' | 'redeem' | 'achievement' | 'crown'
export const tabs: readonly { key: PointsTab; label: string }[] = [
  { key: 'ledger', label: '流水' },
  { key: 'redeem', label: '兑换记录' },
  { key: 'achievement', label: '成就' },
  { key: 'crown', label: '王冠' },
]

export function usePointsPage() {
  const { children, current, load } = useChildren()
  const width = useWindowWidth(WIDE_FROM_PX)
  const isWide = computed(() => width.value >= WIDE_FROM_PX)
  const compareMode = useCompareMode({ childCount: () => children.value.length, isWide, pageKey: 'points' })

  const info = ref<PointsView | null>(null)
  const plannedToday = ref(0)
  const doneToday = ref(0)
  const crowns = ref<CrownView[]>([])
  const summaries = ref<ChildDaySummary<ChildRow>[] | null>(null)
  const loading = ref(false)
  const error = ref('')

  const tab = ref<PointsTab>('ledger')
  const loadedTabs = reactive(new Set<PointsTab>())
  const redemptions = ref<RedemptionView[]>([])
  const achievements = ref<AchievementView[]>([])
  const tabError = ref('')
  const tabLoading = ref(false)

  const crownPct = computed(() => crownPercent(doneToday.value, plannedToday.value))
  const crownPoints = computed(() => crowns.value.reduce((sum, c) => sum + c.points, 0))
  // Each load answers only if no later one started: a quick child switch never shows stale data.
  let generation = 0

  async function loadPage(): Promise<void> {
    const kids = children.value
    const child = current.value
    if (!child || kids.length === 0) return
    const mine = ++generation
    loading.value = true
    error.value = ''
    loadedTabs.clear()
    const now = new Date()
    const results = await Promise.all(
      kids.map(async (c) => {
        const [points, counts, crownList, weeks] = await Promise.all([
          getPoints(c.id).catch(droppedAs('points: balance', null)),
          todayCounts(c.id, now),
          listCrowns(c.id).catch(droppedAs('points: crowns', [] as CrownView[])),
          listAchievements(c.id).catch(droppedAs('points: weeks', [] as AchievementView[])),
        ])
        return { child: c, points, counts, crownList, weeks }
      }),
    )
    if (mine !== generation) return
    const own = results.find((r) => r.child.id === child.id) ?? results[0]!
    info.value = own.points
    plannedToday.value = own.counts.planned
    doneToday.value = own.counts.done
    crowns.value = own.crownList
    loadedTabs.add('crown')
    if (!own.points) error.value = '加载失败'
    summaries.value =
      kids.length > 1
        ? markCrownedToday(
            results.map((r) =>
              summarizeChildDay({
                child: r.child,
                info: r.points,
                crowns: r.crownList,
                achievements: r.weeks,
                today: now.getTime(),
                doneToday: r.counts.done,
                plannedToday: r.counts.planned,
              }),
            ),
          )
        : null
    loading.value = false
    if (tab.value !== 'ledger') await loadTab(tab.value)
  }

  async function loadTab(key: PointsTab): Promise<void> {
    const child = current.value
    if (key === 'ledger' || !child) return
    tabLoading.value = true
    tabError.value = ''
    try {
      if (key === 'redeem') redemptions.value = await listRedemptions(child.id)
      else if (key === 'achievement') achievements.value = await listAchievements(child.id)
      else crowns.value = await listCrowns(child.id)
      loadedTabs.add(key)
    } catch (e) {
      tabError.value = messageOf(e, '加载失败')
    } finally {
      tabLoading.value = false
    }
  }

  function selectTab(key: PointsTab) {
    tab.value = key
    if (!loadedTabs.has(key)) void loadTab(key)
  }

  const { adjust, redeem, submitAdjust, submitRedeem } = usePointsForms({ current, info, reload: loadPage, reloadRedemptions: () => loadTab('redeem') })

  onMounted(async () => {
    try {
      await load()
    } catch {
      // not a drop: the page says the loading failed
      error.value = '加载失败'
      return
    }
    await loadPage()
  })
  watch(
    () => current.value?.id,
    (id, before) => {
      if (id && before && id !== before) void loadPage()
    },
  )

  return {
    children,
    current,
    isWide,
    compareMode,
    info,
    plannedToday,
    doneToday,
    crowns,
    crownPct,
    crownPoints,
    summaries,
    loading,
    error,
    tab,
    redemptions,
    achievements,
    tabError,
    tabLoading,
    adjust,
    redeem,
    selectTab,
    submitAdjust,
    submitRedeem,
  }
}
