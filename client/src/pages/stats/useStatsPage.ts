// State and actions of the statistics page: the period and its range, one child's report or all
// children side by side, the background extras (previous period, crowns, settled weeks) and the
// spreadsheet export; the extras are read by statsExtras, the board's rows built by statsRows.
import { computed, onMounted, ref, watch } from 'vue'
import { messageOf } from '@/core/apiError'
import { droppedAs } from '@/core/dropped'
import { todayCounts } from '@/core/day/todayCounts'
import { useCompareMode } from '@/core/day/useCompareMode'
import { useWindowWidth } from '@/core/frame/useWindowWidth'
import { getRangeStats } from '@/core/data/repo/points'
import type { RangeStatsView } from '@/core/data/repo/pointsRules'
import { useChildren } from '@/core/data/repo/useChildren'
import { syncEngine } from '@/core/data/sync'
import { saveFile } from '@/core/saveFile'
import { fetchStatsExport } from '@/core/endpoints/stats'
import { extrasOf, noExtras, type StatsExtras } from './statsExtras'
import { periodOf, rangeOf, weekRange, type DateRange, type PeriodKey } from './statsPeriods'
import { compareRows, type ChildStatsRow } from './statsRows'

export const WIDE_FROM_PX = 1024

export function useStatsPage() {
  const { children, current, load } = useChildren()
  const width = useWindowWidth(WIDE_FROM_PX)
  const isWide = computed(() => width.value >= WIDE_FROM_PX)
  const compareMode = useCompareMode({ childCount: () => children.value.length, isWide, pageKey: 'stats' })
  const { showCompare } = compareMode

  const periodKey = ref<PeriodKey>('week')
  const period = computed(() => periodOf(periodKey.value))
  const custom = ref<DateRange>({ from: '', to: '' })
  const single = ref<RangeStatsView | null>(null)
  const singleExtras = ref<StatsExtras>(noExtras())
  const rows = ref<ChildStatsRow[]>([])
  const extrasByChild = ref(new Map<string, StatsExtras>())
  // the dates the side-by-side board covers, which 本月 and 本年 do not say by themselves
  const comparedRange = ref('')
  const loading = ref(false)
  const exporting = ref(false)
  const error = ref('')
  let generation = 0

  const range = () => rangeOf(periodKey.value, new Date(), custom.value)

  function clearReport() {
    single.value = null
    singleExtras.value = noExtras()
    rows.value = []
    extrasByChild.value = new Map()
  }

  async function loadReport(): Promise<void> {
    const child = current.value
    if (!child) return
    const mine = ++generation
    const key = periodKey.value
    const { from, to } = range()
    if (!from || !to || from > to) {
      clearReport()
      // the load this one replaced leaves nothing running
      loading.value = false
      error.value = from && to && from > to ? '开始日期不能晚于结束日期' : '请选择开始和结束日期'
      return
    }
    loading.value = true
    error.value = ''
    const compare = showCompare.value
    const kids = compare ? children.value : [child]
    try {
      const stats = await Promise.all(kids.map((c) => getRangeStats(c.id, from, to).catch(droppedAs('stats: range', null))))
      if (mine !== generation) return
      if (compare && kids.length > 1) {
        const now = new Date()
        const counts = await Promise.all(kids.map((c) => todayCounts(c.id, now)))
        if (mine !== generation) return
        const built = compareRows(kids, stats, counts)
        rows.value = built
        comparedRange.value = `${from} ~ ${to}`
        // the previous period's extras must not sit beside the new period's figures
        extrasByChild.value = new Map()
        single.value = null
      } else {
        rows.value = []
        extrasByChild.value = new Map()
        single.value =
          stats[
            Math.max(
              0,
              kids.findIndex((c) => c.id === child.id),
            )
          ] ?? null
        if (!single.value) error.value = '加载失败'
      }
    } catch (e) {
      error.value = messageOf(e, '加载失败')
    } finally {
      if (mine === generation) loading.value = false
    }
    if (mine !== generation) return
    // Extras arrive in the background; a newer load discards them.
    if (rows.value.length > 0) {
      void Promise.all(rows.value.map(async (r) => [r.child.id, await extrasOf(r.child.id, key, { from, to })] as const)).then((all) => {
        if (mine === generation) extrasByChild.value = new Map(all)
      })
    } else if (single.value) {
      singleExtras.value = noExtras()
      void extrasOf(child.id, key, { from, to }).then((extras) => {
        if (mine === generation) singleExtras.value = extras
      })
    }
  }

  function choosePeriod(key: PeriodKey) {
    periodKey.value = key
    if (key === 'custom' && (!custom.value.from || !custom.value.to)) custom.value = weekRange(new Date())
    void loadReport()
  }

  function setCustom(which: 'from' | 'to', value: string) {
    custom.value = { ...custom.value, [which]: value }
    void loadReport()
  }

  async function exportSheet() {
    const child = current.value
    if (!child || exporting.value) return
    const { from, to } = range()
    if (!from || !to || from > to) {
      error.value = '请选择有效的日期范围'
      return
    }
    exporting.value = true
    error.value = ''
    try {
      // The file is the server's reading of the rows: this device's queued changes reach it first.
      await syncEngine.flush()
      const { blob, name } = await fetchStatsExport(child.id, periodKey.value, { from, to })
      saveFile(blob, name)
    } catch (e) {
      error.value = messageOf(e, '导出失败')
    } finally {
      exporting.value = false
    }
  }

  onMounted(async () => {
    try {
      await load()
    } catch {
      // not a drop: the page says the loading failed
      error.value = '加载失败'
      return
    }
    await loadReport()
  })
  watch(showCompare, () => void loadReport())

  return {
    children,
    current,
    compareMode,
    periodKey,
    period,
    custom,
    single,
    singleExtras,
    rows,
    extrasByChild,
    comparedRange,
    loading,
    exporting,
    error,
    loadReport,
    choosePeriod,
    setCustom,
    exportSheet,
  }
}
