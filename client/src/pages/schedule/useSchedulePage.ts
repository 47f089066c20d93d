// The schedule page's state: the shown week of the current child, week navigation and modes, the edit
// copy and every editor change to it, and the save with its competition gate. Week answers are
// sequenced: an answer for another child or week than the one now chosen is dropped, so it can never
// be shown, copied or saved.
import { computed, ref, watch } from 'vue'
import { messageOf } from '@/core/apiError'
import { addDays, isoWeek, todayLocal } from '@/core/dates'
import { useWindowWidth } from '@/core/frame/useWindowWidth'
import {
  createCourse,
  getPrefs,
  getWeekPlan,
  prefDefaults,
  putWeekPlan,
  reminderLeads,
  toggleLesson,
  upsertCourseLink,
  useChildren,
  type WeekPlanView,
} from '@/core/repo'
import { startNotificationPlanRebuildAfterPush } from '@/core/sync/notificationPlan'
import { markWeekPlanSaved } from '@/core/reminders'
import { getSavedPlan, listSavedPlans, savePlan, type SavedSchedulePlan } from '@/core/week/savedPlans'
import type { ImportedLesson } from '@/core/week/timetableFile'
import { useAiQuota } from '@/pages/ai/useAiQuota'
import { getPlanMarketStatus } from '@/pages/market/scheduleMarketApi'
import {
  crownCount,
  dayDescriptors,
  editCopyOf,
  regroupByDay,
  lessonMinutes,
  mondayOf,
  nextReminderTime,
  placeCourse,
  quickAddLesson,
  rebuiltEditCopy,
  removeLesson,
  saveErrorText,
  clashingLessons,
  clashKey,
  saveLeavesCompetition,
  weekDiffers,
  weekInput,
  weekRangeLabel,
  type EditLesson,
  type QuickAddForm,
} from './scheduleRules'
import { useCourseLibrary } from './useCourseLibrary'
import { useNotice } from './useNotice'

export type ScheduleMode = 'single' | 'compare'
export const WIDE_FROM_PX = 1024
/** Neither editing nor keeping a plan may start from a week that is not on the screen. */
export const WEEK_NOT_READ = '本周课表还没有读出来，请稍后再试'

export interface CustomCourseForm {
  name: string
  categoryId: string
  duration: number
  points: number
  link: string
}

interface EditTarget {
  childId: string
  monday: string
  planId: string | null
}

const parseDate = (iso: string) => new Date(Number(iso.slice(0, 4)), Number(iso.slice(5, 7)) - 1, Number(iso.slice(8, 10)))

export function useSchedulePage() {
  const { children, current, load: loadChildren, select } = useChildren()
  const todayIso = todayLocal()
  const todayMonday = mondayOf(todayIso)

  const week = ref<WeekPlanView | null>(null)
  const offset = ref(0)
  const mode = ref<ScheduleMode>('single')
  const editing = ref(false)
  const editCopy = ref<EditLesson[]>([])
  // cards a refused save marked; any change of the copy clears them
  const clashKeys = ref(new Set<string>())
  watch(editCopy, () => (clashKeys.value = new Set()))
  // the child, week and own plan the edit copy was taken from; a save always goes there
  const editTarget = ref<EditTarget | null>(null)
  // open when a save would take the week out of its share's competition
  const competitionGate = ref(false)
  const { courses, categories, loadLibrary, categoryOf } = useCourseLibrary()
  const savedPlans = ref<SavedSchedulePlan[]>([])
  const leads = ref<number[]>([...prefDefaults.remind_leads_minutes])
  const loading = ref(false)
  const saving = ref(false)
  const error = ref('')
  const { notice, show: showNotice } = useNotice()
  const width = useWindowWidth(WIDE_FROM_PX)
  const aiQuota = useAiQuota()

  const shownMonday = computed(() => addDays(todayMonday, offset.value))
  const weekLabel = computed(() => weekRangeLabel(shownMonday.value))
  const days = computed(() => dayDescriptors(shownMonday.value))
  const wide = computed(() => width.value >= WIDE_FROM_PX)
  // the loaded week only while it is the chosen child's chosen week
  const shownWeek = computed(() =>
    week.value && week.value.child_id === current.value?.id && week.value.week_start_date === shownMonday.value ? week.value : null,
  )
  const shownLessons = computed<EditLesson[]>(() => shownWeek.value?.lessons ?? [])
  let lastByDay: Record<number, EditLesson[]> | null = null
  const lessonsByDay = computed(() => (lastByDay = regroupByDay(lastByDay, editing.value ? editCopy.value : shownLessons.value)))
  const defaultPlanName = computed(() => `${weekLabel.value} 课表`)
  const crowns = computed(() => crownCount(shownLessons.value))
  const dirty = computed(() => editing.value && weekDiffers(shownLessons.value, editCopy.value))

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

  function reloadSavedPlans(): void {
    savedPlans.value = current.value ? listSavedPlans(current.value.id) : []
  }

  function endEditing(): void {
    competitionGate.value = false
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

  async function moveWeek(days: number | 'today'): Promise<boolean> {
    if (!(await mayLeaveEditing())) return false
    offset.value = days === 'today' ? 0 : offset.value + days
    endEditing()
    if (mode.value === 'single') await loadWeek()
    return true
  }

  async function setMode(next: ScheduleMode): Promise<void> {
    if (next === mode.value || !(await mayLeaveEditing())) return
    mode.value = next
    endEditing()
    error.value = ''
    if (next === 'single') await loadWeek()
  }

  /** The children again from the store; a failure keeps the list as it was. */
  async function reloadChildren(): Promise<void> {
    await loadChildren(true).catch(() => {})
  }

  function pickChild(id: string): void {
    select(id)
    reloadSavedPlans()
  }

  async function selectChild(id: string): Promise<void> {
    if (!(await mayLeaveEditing())) return
    endEditing()
    pickChild(id)
    await loadWeek()
  }

  /** Opens the edit copy of the shown week, once it is read; a week that could not be read is not edited. */
  async function startEditing(): Promise<void> {
    await weekRead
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
      showNotice(`已加入课程库「${name}」，拖到右侧日期即可排课`)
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
    showNotice(`已导入 ${lessons.length} 节课，保存后生效`)
  }

  async function toggle(lesson: EditLesson): Promise<void> {
    if (!lesson.id) return
    try {
      const result = await toggleLesson(lesson.id)
      const shown = week.value?.lessons.find((l) => l.id === lesson.id)
      if (shown) {
        shown.completed = result.completed
        shown.completed_at = result.completed_at
      }
    } catch (e) {
      error.value = messageOf(e, '操作失败')
    }
  }

  // Still the edit the save began with, and its child still the chosen one.
  const savesInto = (target: EditTarget | null): target is EditTarget => !!target && editTarget.value === target && target.childId === current.value?.id

  /** The editor's save: a week in a competition whose content changed asks in the gate first. */
  async function save(): Promise<void> {
    const target = editTarget.value
    if (!savesInto(target) || saving.value) return
    if (target.planId && dirty.value) {
      saving.value = true
      // An unknown or failed status never holds a save back.
      const status = await getPlanMarketStatus(target.planId).catch(() => null)
      saving.value = false
      if (!savesInto(target)) return
      if (saveLeavesCompetition(status, dirty.value)) {
        competitionGate.value = true
        return
      }
    }
    await writeWeek()
  }

  /** The gate's "继续保存并退赛": saves without asking the status again. */
  async function saveLeavingCompetition(): Promise<void> {
    competitionGate.value = false
    await writeWeek()
  }

  async function writeWeek(): Promise<void> {
    const target = editTarget.value
    if (!savesInto(target)) return
    saving.value = true
    error.value = ''
    try {
      const saved = await putWeekPlan(target.childId, isoWeek(parseDate(target.monday)), weekInput(editCopy.value))
      weekSeq++ // an older load still on its way must not replace the saved week
      loading.value = false
      week.value = saved
      endEditing()
      markWeekPlanSaved()
      startNotificationPlanRebuildAfterPush()
    } catch (e) {
      const clashing = clashingLessons(editCopy.value)
      clashKeys.value = new Set(clashing.map(clashKey))
      error.value = saveErrorText(e, clashing, target.monday)
    } finally {
      saving.value = false
    }
  }

  async function open(): Promise<void> {
    try {
      leads.value = reminderLeads(await getPrefs())
    } catch {
      // the default lead stays
    }
    try {
      await loadChildren()
    } catch (e) {
      error.value = messageOf(e, '加载失败')
    }
    reloadSavedPlans()
    await loadWeek()
    await loadLibrary()
    void aiQuota.refresh().catch(() => {}) // the pill keeps the last known quota
  }

  return {
    children,
    current,
    todayIso,
    week: shownWeek,
    offset,
    mode,
    editing,
    editCopy,
    clashKeys,
    courses,
    categories,
    savedPlans,
    loading,
    saving,
    error,
    notice,
    showNotice,
    shownMonday,
    weekLabel,
    days,
    wide,
    lessonsByDay,
    defaultPlanName,
    crowns,
    dirty,
    categoryOf,
    title,
    subtitle,
    open,
    loadWeek,
    loadLibrary,
    reloadSavedPlans,
    endEditing,
    setDiscardConfirm,
    mayLeaveEditing,
    moveWeek,
    setMode,
    selectChild,
    reloadChildren,
    pickChild,
    startEditing,
    addLesson,
    addCourse,
    addCustomCourse,
    removeFromDay,
    savePlanNamed,
    loadPlan,
    clearPlan,
    importPlan,
    toggle,
    save,
    saveLeavingCompetition,
    competitionGate,
    aiQuota: aiQuota.quota,
  }
}

export type SchedulePageState = ReturnType<typeof useSchedulePage>

/** The error text of a plan that browser storage refused (full storage, or storage switched off). */
export function planStoreError(e: unknown): string {
  if (e instanceof Error && e.message === '方案名称不能为空') return e.message
  return '方案保存失败：浏览器存储空间不足或不可用'
}
