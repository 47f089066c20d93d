// The last reminder list the server gave, kept in the local store: a device that starts, or keeps
// running, without the server still reminds of the lessons on it from that list, until a rebuild
// reaches the server again and replaces it. What changed on this device since is taken into
// account: a lesson deleted or moved here no longer reminds at its old time.
import { ensureLocalDb, getLocal, metaGet, metaSet } from '@/core/data/store'
import type { Reminder } from '@/core/endpoints/reminders'

const KEY = 'last_reminder_list'

interface KeptList {
  user_id: string
  reminders: Reminder[]
}

interface LessonOnDevice {
  lesson_date: string
  start_time: string
}

const minutes = (time: string) => String(time ?? '').slice(0, 5)

export async function keepReminderList(userId: string, reminders: Reminder[]): Promise<void> {
  const database = await ensureLocalDb()
  if (database) await metaSet(database, KEY, { user_id: userId, reminders } satisfies KeptList)
}

/** The kept list of this user, less the reminders of lessons deleted or moved on this device. */
export async function lastReminderList(userId: string): Promise<Reminder[]> {
  const database = await ensureLocalDb()
  const kept = database ? await metaGet<KeptList>(database, KEY) : undefined
  if (!kept || kept.user_id !== userId || !Array.isArray(kept.reminders)) return []
  const lessons = new Map<string, LessonOnDevice | undefined>()
  for (const id of new Set(kept.reminders.map((r) => r.lesson_id))) lessons.set(id, await getLocal<LessonOnDevice>('lesson', id))
  return kept.reminders.filter((reminder) => {
    const lesson = lessons.get(reminder.lesson_id)
    return lesson !== undefined && lesson.lesson_date === reminder.lesson_date && minutes(lesson.start_time) === minutes(reminder.start_time)
  })
}
