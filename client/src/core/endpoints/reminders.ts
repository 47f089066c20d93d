// The reminders area's endpoint: the family's reminder list of the coming lessons.
import { api } from '../data/api'

/** One item of the server's reminder list. */
export interface Reminder {
  notification_key: string
  state: string
  lesson_date: string
  start_time: string
  /** The lesson's start as an instant with the family's offset; absent from older servers. */
  start_at?: string
  remind_at: string
  lesson_id: string
  child_id: string
  child_name: string
  course_name: string
}

/** The list as the server answers it; an answer that is no list counts as none. */
export async function fetchReminders(): Promise<Reminder[]> {
  const reply = await api.get<unknown>('/reminders')
  return Array.isArray(reply) ? (reply as Reminder[]) : []
}
