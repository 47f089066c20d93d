import type { Reminder } from '@/core/reminders'

/** A reminder of 小明's 数学 lesson on 2025-03-10 at 08:00, changed by `extra`. */
export function reminderAt(remindAt: string, extra: Partial<Reminder> = {}): Reminder {
  return {
    notification_key: 'L1:2025-03-10:0',
    state: 'pending',
    lesson_date: '2025-03-10',
    start_time: '08:00',
    remind_at: remindAt,
    lesson_id: 'L1',
    child_id: 'C1',
    child_name: '小明',
    course_name: '数学',
    ...extra,
  }
}
