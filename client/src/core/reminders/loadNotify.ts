// The bridge is loaded on first use and once; a failed load leaves every caller without it.
import { droppedAs } from '@/core/dropped'

type NotifyModule = typeof import('@/core/shell/notify')

let loading: Promise<NotifyModule | null> | null = null

export function loadNotifyModule(): Promise<NotifyModule | null> {
  if (!loading) loading = import('@/core/shell/notify').catch(droppedAs('reminders: notices bridge load', null))
  return loading
}
