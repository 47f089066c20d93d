// State and actions of the promises page: the current child's list under a status filter, the
// new-promise form, and claiming or cancelling one promise at a time.
import { reactive, ref } from 'vue'
import { messageOf } from '@/core/apiError'
import { reportDropped } from '@/core/dropped'
import { addDays, todayLocal } from '@/core/dates'
import { listCourses } from '@/core/data/repo/library'
import { cancelPromise, claimPromise, createPromise, listPromises } from '@/core/data/repo/promises'
import type { PromiseInput, PromiseView } from '@/core/data/repo/promisesRules'
import { useChildren } from '@/core/data/repo/useChildren'
import { actionError, promiseFormError } from './promiseTexts'
import { differsFrom, useLeaveQuestion } from '@/core/frame/useLeaveQuestion'

export interface ConditionDraft {
  cond_type: string
  target: number | string
  /** The chosen course's id ('' for all courses): two courses may share a name. */
  course_id: string
}

export interface CourseChoice {
  id: string
  name: string
}

function blankForm() {
  const today = todayLocal()
  return {
    title: '',
    type: 'manual',
    start_date: today,
    end_date: addDays(today, 6),
    reward_type: 'points',
    reward_text: '',
    reward_points: 10 as number | string,
    conditions: [] as ConditionDraft[],
  }
}

const withCourse = (kind: string) => kind === 'course_count' || kind === 'course_minutes'

export function inputOf(form: ReturnType<typeof blankForm>, courses: readonly CourseChoice[]): PromiseInput {
  const courseOf = (c: ConditionDraft) => (withCourse(c.cond_type) && c.course_id !== '' ? (courses.find((x) => x.id === c.course_id) ?? null) : null)
  const rewardText = form.reward_text.trim()
  return {
    title: form.title.trim(),
    type: form.type,
    start_date: form.start_date,
    end_date: form.end_date,
    reward_type: form.reward_type,
    reward_text: rewardText === '' ? null : rewardText,
    reward_points: form.reward_type === 'points' ? Number(form.reward_points) : null,
    ...(form.type === 'rule'
      ? {
          conditions: form.conditions.map((c) => {
            const course = courseOf(c)
            return { cond_type: c.cond_type, target: Number(c.target), course_id: course?.id ?? null, course_name: course?.name ?? null }
          }),
        }
      : {}),
  }
}

export function usePromisesPage() {
  const { current, load } = useChildren()
  const promises = ref<PromiseView[]>([])
  const loading = ref(false)
  const error = ref('')
  const filter = ref('')
  const busyId = ref<string | null>(null)
  const cardErrors = reactive(new Map<string, string>())
  const panelOpen = ref(false)
  const saving = ref(false)
  const courses = ref<CourseChoice[]>([])
  const form = reactive(blankForm())
  useLeaveQuestion(() => panelOpen.value && differsFrom(blankForm(), form))
  let generation = 0

  async function loadList() {
    const child = current.value
    if (!child) return
    const mine = ++generation
    loading.value = true
    error.value = ''
    try {
      const list = await listPromises(child.id, filter.value || null)
      if (mine === generation) promises.value = list
    } catch (e) {
      if (mine === generation) error.value = messageOf(e, '加载失败')
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  async function loadCourses() {
    try {
      courses.value = (await listCourses()).map((c) => ({ id: c.id, name: c.name }))
    } catch (error) {
      reportDropped('promises: courses', error)
      courses.value = []
    }
  }

  async function open() {
    try {
      await load()
    } catch (error) {
      // no children known: the notice below says what to do
      reportDropped('promises: children', error)
    }
    if (!current.value) {
      error.value = '请先在「管理」中添加宝贝'
      return
    }
    await Promise.all([loadList(), loadCourses()])
  }

  function setFilter(key: string) {
    filter.value = key
    void loadList()
  }

  function openPanel() {
    Object.assign(form, blankForm())
    panelOpen.value = true
  }

  function addCondition() {
    form.conditions.push({ cond_type: 'points', target: '', course_id: '' })
  }

  async function save() {
    const child = current.value
    if (!child || saving.value) return
    error.value = promiseFormError(form) ?? ''
    if (error.value) return
    saving.value = true
    try {
      await createPromise(child.id, inputOf(form, courses.value))
      panelOpen.value = false
      await loadList()
    } catch (e) {
      error.value = messageOf(e, '保存失败')
    } finally {
      saving.value = false
    }
  }

  // One action at a time: a second click while a claim runs changes nothing.
  async function act(p: PromiseView, action: (id: string) => Promise<void>, fallback: string) {
    if (busyId.value) return
    busyId.value = p.id
    cardErrors.delete(p.id)
    try {
      await action(p.id)
      await loadList()
    } catch (e) {
      cardErrors.set(p.id, actionError(e, fallback))
    } finally {
      busyId.value = null
    }
  }

  const claim = (p: PromiseView) => act(p, claimPromise, '领取失败')

  function cancel(p: PromiseView) {
    if (busyId.value || !window.confirm(`确定取消约定「${p.title}」吗？`)) return
    return act(p, cancelPromise, '取消失败')
  }

  return {
    current,
    promises,
    loading,
    error,
    filter,
    busyId,
    cardErrors,
    panelOpen,
    saving,
    courses,
    form,
    open,
    loadList,
    setFilter,
    openPanel,
    addCondition,
    save,
    claim,
    cancel,
  }
}
