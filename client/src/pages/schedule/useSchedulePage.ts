// The schedule page's state, put together from its concerns: which week is shown
// (useWeekNavigation), the editor (useWeekEditor), its save (useSaveWithCompetitionGate) and the
// course library (useCourseLibrary); here only the page's own words, the ticks of a shown week and
// the opening read.
import { computed, ref } from 'vue'
import { messageOf } from '@/core/apiError'
import { droppedAs, reportDropped } from '@/core/dropped'
import { useWindowWidth } from '@/core/frame/useWindowWidth'
import { getPrefs, prefDefaults, reminderLeads, toggleLesson } from '@/core/data/repo'
import { useAiQuota } from '@/core/ai/useAiQuota'
import { crownCount, regroupByDay, lessonMinutes, nextReminderTime, type EditLesson } from './scheduleRules'
import { useCourseLibrary } from './useCourseLibrary'
import { useToast } from '@/core/frame/useToast'
import { useSaveWithCompetitionGate } from './useSaveWithCompetitionGate'
import { useWeekEditor } from './useWeekEditor'
import { useWeekNavigation } from './useWeekNavigation'

export const WIDE_FROM_PX = 1024

export function useSchedulePage() {
  const error = ref('')
  const { toast: notice, show: showNotice } = useToast()
  const library = useCourseLibrary()
  const { courses, categories, loadLibrary, categoryOf } = library
  const nav = useWeekNavigation(error, {
    mayLeave: () => editor.mayLeaveEditing(),
    leave: () => endEditing(),
    childPicked: () => editor.reloadSavedPlans(),
  })
  const { current, todayIso, mode, offset, shownMonday, shownLessons, weekLabel } = nav
  const editor = useWeekEditor({ week: nav, library, error, showNotice })
  const { editing, editCopy } = editor
  const saver = useSaveWithCompetitionGate({ editor, week: nav, error, endEditing })
  function endEditing(): void {
    saver.competitionGate.value = false
    editor.endEditing()
  }

  const leads = ref<number[]>([...prefDefaults.remind_leads_minutes])
  const width = useWindowWidth(WIDE_FROM_PX)
  const aiQuota = useAiQuota()

  const wide = computed(() => width.value >= WIDE_FROM_PX)
  let lastByDay: Record<number, EditLesson[]> | null = null
  const lessonsByDay = computed(() => (lastByDay = regroupByDay(lastByDay, editing.value ? editCopy.value : shownLessons.value)))
  const defaultPlanName = computed(() => `${weekLabel.value} 课表`)
  const crowns = computed(() => crownCount(shownLessons.value))

  const title = computed(() => {
    if (editing.value) return '编排课表'
    // the comparison shows two children: one child's title would misname it
    if (mode.value === 'compare') return '宝贝周课表对比'
    return current.value ? `${current.value.name}的周课表` : '周课表'
  })
  const subtitle = computed(() => {
    const prefix = offset.value === 0 ? '本周 ' : ''
    if (editing.value) return `${prefix}拖动课程纸卡到合适的日期，系统自动检查时间冲突`
    const lessons = shownLessons.value
    if (mode.value === 'compare' || lessons.length === 0) return `${prefix}${weekLabel.value}`
    const minutes = lessons.reduce((sum, l) => sum + lessonMinutes(l), 0)
    const now = new Date()
    const next = nextReminderTime(lessons, todayIso, now.getHours() * 60 + now.getMinutes(), leads.value, shownMonday.value)
    return `${prefix}${lessons.length} 节 · ${minutes} 分钟${next ? ` · 下一次提醒 ${next}` : ''}`
  })

  async function toggle(lesson: EditLesson): Promise<void> {
    if (!lesson.id) return
    try {
      const result = await toggleLesson(lesson.id)
      const shown = nav.week.value?.lessons.find((l) => l.id === lesson.id)
      if (shown) {
        shown.completed = result.completed
        shown.completed_at = result.completed_at
      }
    } catch (e) {
      error.value = messageOf(e, '操作失败')
    }
  }

  async function open(): Promise<void> {
    try {
      leads.value = reminderLeads(await getPrefs())
    } catch (error) {
      // the default lead stays
      reportDropped('schedule: reminder leads', error)
    }
    try {
      await nav.loadChildren()
    } catch (e) {
      error.value = messageOf(e, '加载失败')
    }
    editor.reloadSavedPlans()
    await nav.loadWeek()
    await loadLibrary()
    void aiQuota.refresh().catch(droppedAs('schedule: AI quota', undefined)) // the pill keeps the last known quota
  }

  return {
    children: nav.children,
    current,
    todayIso,
    week: nav.shownWeek,
    offset,
    mode,
    editing,
    editCopy,
    clashKeys: editor.clashKeys,
    courses,
    categories,
    savedPlans: editor.savedPlans,
    loading: nav.loading,
    saving: saver.saving,
    error,
    notice,
    showNotice,
    shownMonday,
    weekLabel,
    days: nav.days,
    wide,
    lessonsByDay,
    defaultPlanName,
    crowns,
    dirty: editor.dirty,
    categoryOf,
    title,
    subtitle,
    open,
    loadWeek: nav.loadWeek,
    loadLibrary,
    reloadSavedPlans: editor.reloadSavedPlans,
    endEditing,
    setDiscardConfirm: editor.setDiscardConfirm,
    mayLeaveEditing: editor.mayLeaveEditing,
    moveWeek: nav.moveWeek,
    setMode: nav.setMode,
    selectChild: nav.selectChild,
    reloadChildren: nav.reloadChildren,
    pickChild: nav.pickChild,
    startEditing: editor.startEditing,
    addLesson: editor.addLesson,
    addCourse: editor.addCourse,
    addCustomCourse: editor.addCustomCourse,
    removeFromDay: editor.removeFromDay,
    savePlanNamed: editor.savePlanNamed,
    loadPlan: editor.loadPlan,
    clearPlan: editor.clearPlan,
    importPlan: editor.importPlan,
    toggle,
    save: saver.save,
    saveLeavingCompetition: saver.saveLeavingCompetition,
    competitionGate: saver.competitionGate,
    aiQuota: aiQuota.quota,
  }
}

export type SchedulePageState = ReturnType<typeof useSchedulePage>
