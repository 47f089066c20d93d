/** One item of the server's reminder list (GET /reminders). */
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
