// The AI scheduling page's state: the form, the step shown, the job with its polling, and apply.
import { computed, onBeforeUnmount, onMounted, reactive, ref, watch } from 'vue'
import { useRouter } from 'vue-router'
import { droppedAs, reportDropped } from '@/core/dropped'
import { listCourses, useChildren, type CourseView } from '@/core/data/repo'
import { syncEngine } from '@/core/data/sync'
import { applyScheduleJob, createScheduleJob, getScheduleJob, type AiScheduleJob } from '@/core/endpoints/ai'
import { appliedRoute, CONSTRAINTS_STEP, COURSES_STEP, newForm, RESULT_STEP } from './aiForm'
import { applyFailure, isQuotaExceeded, pollFailure, submitFailure } from './aiJobTexts'
import { buildRequest, isoWeekMonday, isWorking, pollJob, stepValid } from './aiScheduleRules'
import { useAiQuota } from '@/core/ai/useAiQuota'
import { differsFrom, useLeaveQuestion } from '@/core/frame/useLeaveQuestion'

export function useAiSchedulePage() {
  const router = useRouter()
  const { current } = useChildren()
  const { quota, refresh } = useAiQuota()
  const refreshQuota = () => void refresh().catch(droppedAs('ai: quota', undefined))

  const form = reactive(newForm(new Date(), current.value?.id ?? ''))
  const started = { ...newForm(new Date(), ''), child_id: '' }
  // What the six steps hold is lost by a reload, a close or a relaunch until the week is applied.
  useLeaveQuestion(() => job.value?.status !== 'applied' && differsFrom(started, { ...form, child_id: '' }))
  const step = ref(1)
  const error = ref('')
  const submitting = ref(false)
  const job = ref<AiScheduleJob | null>(null)
  const pollTimedOut = ref(false)
  const applying = ref(false)
  const applyError = ref('')
  const library = ref<CourseView[]>([])
  // The child and Monday the held job was asked for: apply leads to that week.
  let target = { childId: '', monday: '' }
  let cancelPoll: (() => void) | null = null

  const valid = computed(() => stepValid(step.value, form))
  const quotaUsedUp = computed(() => quota.value != null && quota.value.remaining <= 0)

  function stopPolling() {
    cancelPoll?.()
    cancelPoll = null
  }

  function startPolling(id: string) {
    stopPolling()
    pollTimedOut.value = false
    cancelPoll = pollJob(id, getScheduleJob, {
      job: (answer) => (job.value = answer),
      timedOut: () => (pollTimedOut.value = true),
      failed: (e) => (error.value = pollFailure(e)),
    })
  }

  function next() {
    if (step.value < CONSTRAINTS_STEP && valid.value) step.value += 1
  }

  function back() {
    if (step.value > 1 && step.value < RESULT_STEP) step.value -= 1
  }

  async function submit() {
    const request = buildRequest(form)
    if (!request || step.value !== CONSTRAINTS_STEP || !valid.value || submitting.value) return
    submitting.value = true
    error.value = ''
    applyError.value = ''
    try {
      const created = await createScheduleJob(request)
      target = { childId: request.child_id, monday: isoWeekMonday(request.iso_year, request.iso_week) }
      job.value = created
      step.value = RESULT_STEP
      refreshQuota()
      if (isWorking(created)) startPolling(created.id)
    } catch (e) {
      error.value = submitFailure(e)
      if (isQuotaExceeded(e)) refreshQuota()
    } finally {
      submitting.value = false
    }
  }

  async function apply() {
    const held = job.value
    if (!held || applying.value) return
    applying.value = true
    applyError.value = ''
    try {
      // The server rewrites the week from its own rows: this device's queued ticks and edits reach it first.
      await syncEngine.flush()
      await applyScheduleJob(held.id)
      job.value = { ...held, status: 'applied' }
      refreshQuota()
      await router.push(appliedRoute(target.childId, target.monday))
    } catch (e) {
      applyError.value = applyFailure(e)
    } finally {
      applying.value = false
    }
  }

  /** Back from the result to an earlier step; the form keeps its values, the job is forgotten. */
  function edit(to: number) {
    stopPolling()
    job.value = null
    pollTimedOut.value = false
    applyError.value = ''
    error.value = ''
    step.value = to
  }

  // The library is read each time the courses step opens, so a course added meanwhile is offered.
  watch(step, async (now) => {
    if (now !== COURSES_STEP) return
    try {
      library.value = await listCourses()
    } catch (error) {
      reportDropped('ai: course library', error)
      library.value = []
    }
  })

  onMounted(refreshQuota)
  onBeforeUnmount(stopPolling)

  return { form, step, error, submitting, job, pollTimedOut, applying, applyError, valid, quota, quotaUsedUp, library, next, back, submit, apply, edit }
}
