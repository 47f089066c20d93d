// The shared week's page: the share with its lessons by weekday, liking it, copying its links, and
// taking it into a child's week.
import { computed, onMounted, ref } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { messageOf } from '@/core/apiError'
import { reportDropped } from '@/core/dropped'
import { useChildren } from '@/core/data/repo'
import { syncEngine } from '@/core/data/sync'
import { isWebLink } from './marketRules'
import { scheduleMarketApi, type MarketCourseLink, type MarketShare } from '@/core/endpoints/market'

export function useMarketDetailPage() {
  const route = useRoute()
  const router = useRouter()
  const { children, current, load } = useChildren()
  const share = ref<MarketShare | null>(null)
  const loading = ref(false)
  const message = ref('')
  // a success is said in the success colour, apart from the failures' line
  const copied = ref(false)
  const useOpen = ref(false)
  const targetId = ref('')
  const applying = ref(false)
  const useMessage = ref('')

  const id = computed(() => String(route.params.id ?? ''))
  const days = computed(() =>
    [1, 2, 3, 4, 5, 6, 7].map((day) => ({
      day,
      lessons: (share.value?.snapshot?.lessons ?? [])
        .filter((l) => l.week_day === day)
        .sort((a, b) => (a.start_time < b.start_time ? -1 : a.start_time > b.start_time ? 1 : 0)),
    })),
  )

  async function copy(text: string) {
    try {
      await navigator.clipboard.writeText(text)
      message.value = ''
      copied.value = true
    } catch (error) {
      // the clipboard may refuse; nothing else to do
      reportDropped('market detail: copy', error)
    }
  }

  function openLink(link: MarketCourseLink) {
    if (isWebLink(link.url)) window.open(link.url, '_blank', 'noopener,noreferrer')
    else if (!link.url && link.app_package) void copy(link.app_package)
  }

  async function like() {
    if (!share.value) return
    try {
      const answer = await scheduleMarketApi.likeShare(share.value.id)
      share.value = { ...share.value, like_count: answer.like_count, liked: true }
    } catch (e) {
      copied.value = false
      message.value = messageOf(e, '点赞失败')
    }
  }

  async function confirmUse() {
    useMessage.value = ''
    const child = children.value.find((c) => c.id === targetId.value)
    if (!child || !share.value) {
      useMessage.value = '请选择宝贝'
      return
    }
    applying.value = true
    try {
      // Local edits reach the server first, so taking the server's copy loses none of them.
      await syncEngine.flush()
      const { redemption_id } = await scheduleMarketApi.redeemShare(share.value.share_code)
      const linked = await scheduleMarketApi.linkRedemptionPlan(redemption_id, { child_id: child.id, child_name: child.name, grade: child.grade ?? null })
      useOpen.value = false
      // The schedule page takes the server's week in with a sync turn and opens this child's changed week.
      const week = typeof linked?.week_start_date === 'string' ? { week: linked.week_start_date } : {}
      await router.push({ path: '/schedule', query: { market_applied: '1', child: child.id, ...week } })
    } catch (e) {
      useMessage.value = messageOf(e, '应用课表失败')
    } finally {
      applying.value = false
    }
  }

  onMounted(async () => {
    try {
      await load()
    } catch (error) {
      // the share shows without children too
      reportDropped('market detail: children', error)
    }
    targetId.value = (current.value ?? children.value[0])?.id ?? ''
    loading.value = true
    try {
      share.value = await scheduleMarketApi.getShare(id.value)
    } catch (e) {
      message.value = messageOf(e, '课表加载失败')
    } finally {
      loading.value = false
    }
  })

  return { children, share, loading, message, copied, useOpen, targetId, applying, useMessage, days, copy, openLink, like, confirmUse }
}
