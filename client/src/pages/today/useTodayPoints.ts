// The current child's points balance on the Today page, read again when the child changes or a tick lands.
import { ref, watch, type ComputedRef } from 'vue'
import { reportDropped } from '@/core/dropped'
import { getPoints } from '@/core/data/repo/points'
import type { PointsView } from '@/core/data/repo/pointsRules'
import type { TodayChildRow } from './todayRows'

export function useTodayPoints(currentRow: ComputedRef<TodayChildRow | null>) {
  const points = ref<PointsView | null>(null)

  async function loadPoints() {
    const row = currentRow.value
    // the shown balance stays until the new one is read: a tick must not blink the block away
    if (points.value?.child_id !== row?.child.id) points.value = null
    if (!row) return
    try {
      const view = await getPoints(row.child.id)
      if (currentRow.value?.child.id === row.child.id) points.value = view
    } catch (error) {
      reportDropped('today: points', error)
      points.value = null
    }
  }

  watch(
    () => currentRow.value?.child.id,
    (id, before) => {
      if (id && before && id !== before) void loadPoints()
    },
  )

  return { points, loadPoints }
}
