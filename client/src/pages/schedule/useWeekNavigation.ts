// Which week of which child the schedule page shows, and its read. Week answers are sequenced: an
// answer for another child or week than the one now chosen is dropped, so it can never be shown,
// copied or saved.
import { computed, ref, type Ref } from 'vue'
import { messageOf } from '@/core/apiError'
import { droppedAs } from '@/core/dropped'
import { addDays, isoWeek, todayLocal } from '@/core/dates'
import { getWeekPlan, useChildren, type WeekPlanView } from '@/core/data/repo'
import { dayDescriptors, mondayOf, weekRangeLabel, type EditLesson } from './scheduleRules'

export type ScheduleMode = 'single' | 'compare'

/** What navigation asks of the editor before the shown week changes under it. */
export interface EditorGuard {
  /** True when editing may end now: nothing unsaved, or the user agreed to drop it. */
  mayLeave: () => Promise<boolean>
  leave: () => void
  childPicked: () => void
}

export const parseDate = (iso: string) => new Date(Number(iso.slice(0, 4)), Number(iso.slice(5, 7)) - 1, Number(iso.slice(8, 10)))

export function useWeekNavigation(error: Ref<string>, editor: EditorGuard) {
  const { children, current, load: loadChildren, select } = useChildren()
  const todayIso = todayLocal()
  const todayMonday = mondayOf(todayIso)

  const week = ref<WeekPlanView | null>(null)
  const offset = ref(0)
  const mode = ref<ScheduleMode>('single')
  const loading = ref(false)

  const shownMonday = computed(() => addDays(todayMonday, offset.value))
  const weekLabel = computed(() => weekRangeLabel(shownMonday.value))
  const days = computed(() => dayDescriptors(shownMonday.value))
  // the loaded week only while it is the chosen child's chosen week
  const shownWeek = computed(() =>
    week.value && week.value.child_id === current.value?.id && week.value.week_start_date === shownMonday.value ? week.value : null,
  )
  const shownLessons = computed<EditLesson[]>(() => shownWeek.value?.lessons ?? [])

  let weekSeq = 0
  // the newest week read: editing waits for it, since the PIN question may outlast a child switch
  let weekRead: Promise<void> = Promise.resolve()
  function loadWeek(): Promise<void> {
    weekRead = readWeek()
    return weekRead
  }
  async function readWeek(): Promise<void> {
    const child = current.value
    if (!child) return
    const seq = ++weekSeq
    const monday = shownMonday.value
    loading.value = true
    error.value = ''
    try {
      const answer = await getWeekPlan(child.id, isoWeek(parseDate(monday)))
      if (seq === weekSeq && answer.child_id === current.value?.id && answer.week_start_date === shownMonday.value) week.value = answer
    } catch (e) {
      if (seq === weekSeq) error.value = messageOf(e, '加载失败')
    } finally {
      if (seq === weekSeq) loading.value = false
    }
  }
  /** Settles with the newest week read. */
  const weekReadSettled = () => weekRead

  /** Shows a week just saved; an older load still on its way must not replace it. */
  function showSaved(saved: WeekPlanView): void {
    weekSeq++
    loading.value = false
    week.value = saved
  }

  async function moveWeek(days: number | 'today'): Promise<boolean> {
    if (!(await editor.mayLeave())) return false
    offset.value = days === 'today' ? 0 : offset.value + days
    editor.leave()
    if (mode.value === 'single') await loadWeek()
    return true
  }

  async function setMode(next: ScheduleMode): Promise<void> {
    if (next === mode.value || !(await editor.mayLeave())) return
    mode.value = next
    editor.leave()
    error.value = ''
    if (next === 'single') await loadWeek()
  }

  /** The children again from the store; a failure keeps the list as it was. */
  async function reloadChildren(): Promise<void> {
    await loadChildren(true).catch(droppedAs('schedule: children again', undefined))
  }

  function pickChild(id: string): void {
    select(id)
    editor.childPicked()
  }

  async function selectChild(id: string): Promise<void> {
    if (!(await editor.mayLeave())) return
    editor.leave()
    pickChild(id)
    await loadWeek()
  }

  return {
    children,
    current,
    loadChildren,
    todayIso,
    week,
    offset,
    mode,
    loading,
    shownMonday,
    weekLabel,
    days,
    shownWeek,
    shownLessons,
    loadWeek,
    weekReadSettled,
    showSaved,
    moveWeek,
    setMode,
    reloadChildren,
    pickChild,
    selectChild,
  }
}

export type WeekNavigation = ReturnType<typeof useWeekNavigation>
