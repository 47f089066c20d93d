// The shared reminder list behind the frame's bell and panel: one poll per page.
import { computed, ref, type Ref } from 'vue'
import { localDateString } from '@/core/dates'
import { session } from '@/core/data/session'
import { reportUnlessOffline } from '@/core/dropped'
import { fetchReminders, type Reminder } from '@/core/endpoints/reminders'

const POLL_MS = 15_000
const DATE_MS = 60_000

const items: Ref<Reminder[]> = ref([])
const loaded = ref(false)
const today = ref(localDateString(new Date()))
let pollTimer: ReturnType<typeof setInterval> | null = null
let dateTimer: ReturnType<typeof setInterval> | null = null

const dueReminders = computed(() => items.value.filter((r) => r.state === 'due'))
const undoneTodayReminders = computed(() => items.value.filter((r) => r.lesson_date === today.value && ['pending', 'due', 'missed'].includes(r.state)))
const undoneTodayActionableCount = computed(
  () => new Set(undoneTodayReminders.value.filter((r) => (r.state === 'due' || r.state === 'missed') && r.lesson_id).map((r) => r.lesson_id)).size,
)

// Each session's reminders are its own: a refresh still answering for the user before is dropped.
let generation = 0

/** Forgets the reminders of the session that has gone. */
function clear(): void {
  generation++
  items.value = []
  loaded.value = false
}

async function refresh(): Promise<void> {
  if (!session.isLoggedIn) {
    items.value = []
    return
  }
  const mine = generation
  try {
    const list = await fetchReminders()
    if (mine !== generation) return
    items.value = list
    loaded.value = true
  } catch (error) {
    reportUnlessOffline('reminders: list', error)
    if (mine === generation) items.value = []
  }
}

function startPolling(intervalMs = POLL_MS): void {
  if (pollTimer) return
  today.value = localDateString(new Date())
  if (session.isLoggedIn) void refresh()
  pollTimer = setInterval(() => void refresh(), intervalMs)
  dateTimer = setInterval(() => {
    today.value = localDateString(new Date())
  }, DATE_MS)
}

function stopPolling(): void {
  if (pollTimer) clearInterval(pollTimer)
  if (dateTimer) clearInterval(dateTimer)
  pollTimer = null
  dateTimer = null
}

export function useReminders() {
  return { items, loaded, today, dueReminders, undoneTodayReminders, undoneTodayActionableCount, refresh, clear, startPolling, stopPolling }
}

const weekPlanSaved = ref(false)

/** The schedule page says a week plan was just saved: reason enough to explain notifications. */
export function markWeekPlanSaved(): void {
  weekPlanSaved.value = true
}

export function useExplainerWorthy(): Ref<boolean> {
  return weekPlanSaved
}
