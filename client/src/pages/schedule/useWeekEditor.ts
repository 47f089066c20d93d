// The schedule editor: the edit copy of the shown week, every change the editor makes to it, the
// named plans kept in browser storage, and leaving the editor without dropping unsaved work unasked.
import { computed, ref, watch, type Ref } from 'vue'
import { messageOf } from '@/core/apiError'
import { createCourse, upsertCourseLink } from '@/core/data/repo'
import { getSavedPlan, listSavedPlans, savePlan, type SavedSchedulePlan } from '@/core/week/savedPlans'
import type { ImportedLesson } from '@/core/week/timetableFile'
import { editCopyOf, placeCourse, quickAddLesson, rebuiltEditCopy, removeLesson, weekDiffers, type EditLesson, type QuickAddForm } from './scheduleRules'
import type { CourseLibrary } from './useCourseLibrary'
import type { WeekNavigation } from './useWeekNavigation'

/** Neither editing nor keeping a plan may start from a week that is not on the screen. */
export const WEEK_NOT_READ = '本周课表还没有读出来，请稍后再试'

export interface CustomCourseForm {
  name: string
  categoryId: string
  duration: number
  points: number
  link: string
}

export interface EditTarget {
  childId: string
  monday: string
  planId: string | null
}

interface EditorNeeds {
  week: Pick<WeekNavigation, 'current' | 'shownWeek' | 'shownLessons' | 'shownMonday' | 'weekReadSettled'>
  library: CourseLibrary
  error: Ref<string>
  showNotice: (text: string) => void
}

export function useWeekEditor({ week, library, error, showNotice }: EditorNeeds) {
  const { current, shownWeek, shownLessons, shownMonday } = week
  const { courses, loadLibrary } = library
  const editing = ref(false)
  const editCopy = ref<EditLesson[]>([])
  // cards a refused save marked; any change of the copy clears them
  const clashKeys = ref(new Set<string>())
  watch(editCopy, () => (clashKeys.value = new Set()))
  // the child, week and own plan the edit copy was taken from; a save always goes there
  const editTarget = ref<EditTarget | null>(null)
  const savedPlans = ref<SavedSchedulePlan[]>([])
  const dirty = computed(() => editing.value && weekDiffers(shownLessons.value, editCopy.value))

  function reloadSavedPlans(): void {
    savedPlans.value = current.value ? listSavedPlans(current.value.id) : []
  }

  function endEditing(): void {
    editing.value = false
    editCopy.value = []
    editTarget.value = null
  }

  // Set by the page: asks before unsaved changes are dropped.
  let confirmDiscard: () => Promise<boolean> = async () => true
  function setDiscardConfirm(ask: () => Promise<boolean>) {
    confirmDiscard = ask
  }
  /** True when editing may end now: nothing unsaved, or the user agreed to drop it. */
  async function mayLeaveEditing(): Promise<boolean> {
    return !dirty.value || confirmDiscard()
  }

  /** Opens the edit copy of the shown week, once it is read; a week that could not be read is not edited. */
  async function startEditing(): Promise<void> {
    await week.weekReadSettled()
    if (!current.value) return
    if (!shownWeek.value) {
      error.value = WEEK_NOT_READ
      return
    }
    editCopy.value = editCopyOf(shownWeek.value.lessons)
    editTarget.value = { childId: current.value.id, monday: shownMonday.value, planId: shownWeek.value.plan_id ?? null }
    editing.value = true
    error.value = ''
    reloadSavedPlans()
  }

  // Still the edit the save began with, and its child still the chosen one.
  const savesInto = (target: EditTarget | null): target is EditTarget => !!target && editTarget.value === target && target.childId === current.value?.id

  // --- editor events ---
  function addLesson(day: number, form: QuickAddForm): void {
    const lesson = quickAddLesson(day, form, courses.value)
    if (lesson) editCopy.value = [...editCopy.value, lesson]
  }

  function addCourse(courseId: string, day: number): void {
    const course = courses.value.find((c) => c.id === courseId)
    if (!course) return
    const placed = placeCourse(
      course,
      day,
      editCopy.value.filter((l) => l.week_day === day),
    )
    if ('refused' in placed) return showNotice(placed.refused)
    editCopy.value = [...editCopy.value, placed.lesson]
    showNotice(placed.notice)
  }

  async function addCustomCourse(form: CustomCourseForm): Promise<void> {
    const name = form.name.trim()
    const link = form.link.trim()
    try {
      const created = await createCourse({
        name,
        category_id: form.categoryId || null,
        default_duration_minutes: form.duration,
        default_points: form.points,
        remark: null,
      })
      if (link) await upsertCourseLink(String(created.id), link, `${name}网页`, 'web', 'any')
      await loadLibrary()
      showNotice(`已加入课程库「${name}」，现在可以排进课表`)
    } catch (e) {
      error.value = messageOf(e, '创建课程失败')
    }
  }

  function removeFromDay(day: number, lesson: EditLesson): void {
    editCopy.value = removeLesson(editCopy.value, day, lesson)
  }

  /** Stores the edit copy as a named plan; the confirmation shows only once storage took it. */
  function savePlanNamed(name: string): void {
    const child = current.value
    if (!child) return
    try {
      const saved = savePlan(name, child.id, child.name, shownMonday.value, editCopy.value)
      reloadSavedPlans()
      showNotice(`已保存方案「${saved.name}」`)
    } catch (e) {
      error.value = planStoreError(e)
    }
  }

  function loadPlan(id: string): void {
    const plan = getSavedPlan(id)
    if (!plan) return showNotice('方案不存在或已被删除')
    editCopy.value = rebuiltEditCopy(plan.lessons, shownWeek.value?.lessons ?? [])
    showNotice(`已载入「${plan.name}」`)
  }

  function clearPlan(): void {
    editCopy.value = []
    showNotice('已清空当前课表')
  }

  function importPlan(lessons: ImportedLesson[]): void {
    editCopy.value = rebuiltEditCopy(lessons, shownWeek.value?.lessons ?? [])
    // the editor's own notice names the save button
    showNotice(`已导入 ${lessons.length} 节课`)
  }

  return {
    editing,
    editCopy,
    clashKeys,
    editTarget,
    savedPlans,
    dirty,
    reloadSavedPlans,
    endEditing,
    setDiscardConfirm,
    mayLeaveEditing,
    startEditing,
    savesInto,
    addLesson,
    addCourse,
    addCustomCourse,
    removeFromDay,
    savePlanNamed,
    loadPlan,
    clearPlan,
    importPlan,
  }
}

export type WeekEditor = ReturnType<typeof useWeekEditor>

/** The error text of a plan that browser storage refused (full storage, or storage switched off). */
export function planStoreError(e: unknown): string {
  if (e instanceof Error && e.message === '方案名称不能为空') return e.message
  return '方案保存失败：浏览器存储空间不足或不可用'
}
