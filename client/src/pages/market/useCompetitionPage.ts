// A competition's page: its share, the leaderboard by period, this family's standing in it, and
// leaving it.
import { computed, onMounted, ref } from 'vue'
import { useRoute } from 'vue-router'
import { messageOf } from '@/core/apiError'
import { isoWeek } from '@/core/dates'
import { getWeekPlan, useChildren } from '@/core/data/repo'
import {
  getPlanMarketStatus,
  scheduleMarketApi,
  type LeaderboardPeriod,
  type LeaderboardRow,
  type MarketShare,
  type PlanMarketStatus,
} from '@/core/endpoints/market'

export function useCompetitionPage() {
  const periods: { key: LeaderboardPeriod; label: string }[] = [
    { key: 'daily', label: '日榜' },
    { key: 'weekly', label: '周榜' },
    { key: 'monthly', label: '月榜' },
  ]

  const route = useRoute()
  const { children, current, load } = useChildren()
  const shareId = computed(() => String(route.params.shareId ?? ''))
  const share = ref<MarketShare | null>(null)
  const period = ref<LeaderboardPeriod>('weekly')
  const rows = ref<LeaderboardRow[]>([])
  const status = ref<PlanMarketStatus | null>(null)
  const error = ref('')
  const exitOpen = ref(false)
  const exiting = ref(false)

  // A status of another share's week is not this competition's.
  const ownStatus = computed(() => (status.value && status.value.share_id && status.value.share_id !== shareId.value ? null : status.value))

  // Only the newest board request answers: after quick tab switches a late answer of another period
  // must not show under the chosen tab.
  let boardSeq = 0
  async function loadBoard() {
    const seq = ++boardSeq
    const items = (await scheduleMarketApi.getLeaderboard(shareId.value, period.value)).items ?? []
    if (seq === boardSeq) rows.value = items
  }

  async function choose(next: LeaderboardPeriod) {
    period.value = next
    error.value = ''
    const seq = boardSeq + 1
    try {
      await loadBoard()
    } catch (e) {
      if (seq === boardSeq) error.value = messageOf(e, '榜单加载失败')
    }
  }

  async function confirmExit() {
    exiting.value = true
    try {
      await scheduleMarketApi.exitCompetition(shareId.value)
      if (status.value) status.value = { ...status.value, in_competition: false }
      exitOpen.value = false
      await loadBoard()
    } catch (e) {
      error.value = messageOf(e, '退出失败')
    } finally {
      exiting.value = false
    }
  }

  onMounted(async () => {
    error.value = ''
    try {
      await load()
      share.value = await scheduleMarketApi.getShare(shareId.value)
      await loadBoard()
      const child = current.value ?? children.value[0]
      if (child) {
        const week = await getWeekPlan(child.id, isoWeek(new Date()))
        if (week.plan_id) status.value = await getPlanMarketStatus(week.plan_id)
      }
    } catch (e) {
      error.value = messageOf(e, '比赛信息加载失败')
    }
  })

  return { periods, children, shareId, share, period, rows, error, exitOpen, exiting, ownStatus, choose, confirmExit }
}
