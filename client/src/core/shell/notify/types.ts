// The shapes the notification bridge speaks: the shell's JSON for notices is camel case, the
// server's reminder fields snake case.

/** Where a tapped notice leads: the lesson, its date and its child. */
export interface NotificationRoute {
  date?: string
  lesson?: string
  child?: string
}

/** One notice of the reminder plan as the shell takes it. */
export interface ScheduledNotice {
  notificationKey: string
  title: string
  body: string
  fireAtMs: number
  lessonId?: string
  childId?: string
  lessonDate?: string
  fp: string
}

/** One planned reminder: the server's reminder with its lead before the lesson start. */
export interface ReminderPlanItem {
  notification_key: string
  child_name: string
  course_name: string
  lesson_id: string
  child_id: string
  lesson_date: string
  start_time: string
  start_at?: string
  lead_minutes?: number
}

export type PermissionState = 'granted' | 'denied' | 'default'
