// The notifications area's endpoints: the family's inbox, its unread count and marking notices read.
import { api } from '../data/api'

export interface InboxNotice {
  id: string
  title: string
  body: string
  read: boolean
  created_at: string
}

export const fetchNoticePage = () => api.get<{ items?: InboxNotice[] } | null>('/notifications?page_size=20')
export const fetchUnreadCount = () => api.get<{ unread?: number } | null>('/notifications/unread')
export const markNoticeRead = (id: string) => api.post<unknown>(`/notifications/${encodeURIComponent(id)}/read`)
export const markAllNoticesRead = () => api.post<unknown>('/notifications/read-all')
