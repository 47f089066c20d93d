// The market page's loading and actions: the list of shares, finding one by its code, and
// publishing a child's week as a new share.
import { computed, onMounted, ref } from 'vue'
import { useRouter } from 'vue-router'
import { messageOf } from '@/core/apiError'
import { reportDropped } from '@/core/dropped'
import { isoWeek } from '@/core/dates'
import { getWeekPlan, listCourseLinks, useChildren } from '@/core/data/repo'
import { syncEngine } from '@/core/data/sync'
import { scheduleMarketApi, type MarketShare } from '@/core/endpoints/market'
import { normalizeShareCode, shareInputOf } from './marketRules'

export function useMarketPage() {
  const router = useRouter()
  const { children, current, load } = useChildren()
  const shares = ref<MarketShare[]>([])
  const loading = ref(false)
  const error = ref('')
  const code = ref('')

  const dialogOpen = ref(false)
  const shareChildId = ref('')
  const title = ref('')
  const description = ref('')
  const publishing = ref(false)
  const dialogMessage = ref('')
  const copied = ref(false)
  const createdCode = ref('')

  const shareChild = computed(() => children.value.find((c) => c.id === shareChildId.value) ?? null)

  async function loadList() {
    loading.value = true
    error.value = ''
    try {
      shares.value = (await scheduleMarketApi.listShares(50)).items ?? []
    } catch (e) {
      error.value = messageOf(e, '课表市场加载失败')
    } finally {
      loading.value = false
    }
  }

  async function search() {
    error.value = ''
    const typed = normalizeShareCode(code.value)
    if (typed.length < 4) {
      error.value = '请输入分享码'
      return
    }
    try {
      const share = await scheduleMarketApi.getShareByCode(typed)
      await router.push({ name: 'market-detail', params: { id: share.id } })
    } catch (e) {
      error.value = messageOf(e, '分享码无效')
    }
  }

  function defaultTitle() {
    title.value = shareChild.value ? `${shareChild.value.name}的课表分享` : '我的课表分享'
  }

  function openDialog() {
    copied.value = false
    createdCode.value = ''
    dialogMessage.value = ''
    description.value = ''
    shareChildId.value = (current.value ?? children.value[0])?.id ?? ''
    defaultTitle()
    dialogOpen.value = true
  }

  function closeDialog() {
    if (publishing.value) return
    dialogOpen.value = false
    createdCode.value = ''
  }

  async function publish() {
    dialogMessage.value = ''
    const child = shareChild.value
    if (!child) {
      dialogMessage.value = '请选择宝贝'
      return
    }
    publishing.value = true
    try {
      const week = await getWeekPlan(child.id, isoWeek(new Date()))
      if (week.lessons.length === 0) {
        dialogMessage.value = '这个宝贝本周还没有课程'
        return
      }
      // A week saved a moment ago must reach the server before the server can share it.
      if (week.plan_id) await syncEngine.flush()
      const input = await shareInputOf(week, child, title.value, description.value, listCourseLinks)
      const created = await scheduleMarketApi.createShare(input)
      createdCode.value = created.share_code
      void loadList()
    } catch (e) {
      dialogMessage.value = messageOf(e, '分享失败')
    } finally {
      publishing.value = false
    }
  }

  async function copyCode() {
    try {
      await navigator.clipboard.writeText(createdCode.value)
      copied.value = true
    } catch (error) {
      reportDropped('market: copy', error)
      dialogMessage.value = createdCode.value
    }
  }

  onMounted(async () => {
    try {
      await load()
    } catch (error) {
      // the list loads without children too
      reportDropped('market: children', error)
    }
    await loadList()
  })

  return {
    router,
    children,
    shares,
    loading,
    error,
    code,
    dialogOpen,
    shareChildId,
    title,
    description,
    publishing,
    dialogMessage,
    copied,
    createdCode,
    search,
    defaultTitle,
    openDialog,
    closeDialog,
    publish,
    copyCode,
  }
}
