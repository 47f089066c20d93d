// The Today page's highlight of one lesson: the lesson the route names (a reminder's "focus"), and
// the first open lesson when the child starts learning; the card scrolls into view and glows a while.
import { nextTick, onBeforeUnmount, ref, watch, type ComputedRef, type Ref } from 'vue'
import { useRoute } from 'vue-router'
import { childOfLesson, lessonAnchor, type LessonGroup } from '@/core/day/lessonAnchors'
import type { TodayChildRow } from './todayRows'

const FOCUS_HIGHLIGHT_MS = 2000
const START_HIGHLIGHT_MS = 1600

interface FocusNeeds {
  rows: Ref<TodayChildRow[]>
  currentRow: ComputedRef<TodayChildRow | null>
  compared: () => boolean
  select: (childId: string) => void
}

export function useLessonFocus({ rows, currentRow, compared, select }: FocusNeeds) {
  const route = useRoute()
  const highlighted = ref('')
  let highlightTimer: ReturnType<typeof setTimeout> | undefined

  function groups(): LessonGroup[] {
    return rows.value.map((r) => ({ childId: r.child.id, lessonIds: r.lessons.map((l) => l.id ?? '') }))
  }

  function highlight(anchor: string, ms: number) {
    requestAnimationFrame(() => {
      document.getElementById(anchor)?.scrollIntoView({ behavior: 'smooth', block: 'center' })
      highlighted.value = anchor
      clearTimeout(highlightTimer)
      highlightTimer = setTimeout(() => (highlighted.value = ''), ms)
    })
  }

  async function applyFocus(focus: string) {
    if (!focus || rows.value.length === 0) return
    const mode = compared() ? 'compare' : 'single'
    const all = groups()
    if (mode === 'single') {
      const owner = childOfLesson(focus, all)
      if (owner && owner !== currentRow.value?.child.id) select(owner)
    }
    const anchor = lessonAnchor(focus, all, mode, currentRow.value?.child.id ?? '')
    if (!anchor) return
    await nextTick()
    highlight(anchor, FOCUS_HIGHLIGHT_MS)
  }

  /** Focuses the lesson the route names, once the rows are read. */
  const focusFromRoute = () => applyFocus(typeof route.query.focus === 'string' ? route.query.focus : '')

  function startLearning() {
    const row = currentRow.value
    if (!row) return
    const at = row.lessons.findIndex((l) => !l.completed)
    if (at >= 0) highlight(`lesson-${row.child.id}-${at}`, START_HIGHLIGHT_MS)
  }

  watch(
    () => route.query.focus,
    (focus, before) => {
      if (typeof focus === 'string' && focus && focus !== before) void applyFocus(focus)
    },
  )
  onBeforeUnmount(() => clearTimeout(highlightTimer))

  return { highlighted, focusFromRoute, startLearning }
}
