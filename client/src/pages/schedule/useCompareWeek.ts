// Two children's weeks side by side: the pair chosen, kept across visits, and the comparison read
// while the compare mode is shown.
import { ref, watch } from 'vue'
import { messageOf } from '@/core/apiError'
import { droppedAs, reportDropped } from '@/core/dropped'
import { compareWeek, useChildren, type CompareWeekView } from '@/core/data/repo'
import { COMPARE_A_KEY, COMPARE_B_KEY, repairPair } from './compareRules'

function stored(key: string): string {
  try {
    return localStorage.getItem(key) ?? ''
  } catch (error) {
    reportDropped('compare: stored pair', error)
    return ''
  }
}
function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch (error) {
    // the choice then holds only while the page is open
    reportDropped('compare: storing the pair', error)
  }
}

export function useCompareWeek(weekStart: () => string, shown: () => boolean) {
  const { children, load: loadChildren } = useChildren()
  const a = ref(stored(COMPARE_A_KEY))
  const b = ref(stored(COMPARE_B_KEY))
  const data = ref<CompareWeekView | null>(null)
  const loading = ref(false)
  const error = ref('')
  let loadSeq = 0

  watch(
    children,
    (list) => {
      if (list.length === 0) return
      const pair = repairPair(
        a.value,
        b.value,
        list.map((c) => c.id),
      )
      a.value = pair.a
      b.value = pair.b
    },
    { immediate: true },
  )

  async function loadComparison() {
    const seq = ++loadSeq
    if (children.value.length < 2 || !a.value || !b.value || a.value === b.value) {
      data.value = null
      loading.value = false
      return
    }
    loading.value = true
    error.value = ''
    try {
      const answer = await compareWeek(a.value, b.value, weekStart())
      if (seq === loadSeq) data.value = answer
    } catch (e) {
      if (seq !== loadSeq) return
      data.value = null
      error.value = messageOf(e, '加载失败')
    } finally {
      if (seq === loadSeq) loading.value = false
    }
  }

  watch(
    [shown, a, b, weekStart, () => children.value.length],
    () => {
      if (!shown()) return
      if (a.value) store(COMPARE_A_KEY, a.value)
      if (b.value) store(COMPARE_B_KEY, b.value)
      void loadComparison()
    },
    { immediate: true },
  )

  watch(
    shown,
    (now) => {
      if (now) void loadChildren().catch(droppedAs('compare: children', undefined))
    },
    { immediate: true },
  )

  return { children, a, b, data, loading, error }
}
