// The catalogue's reviewed video series the server recommends for a course.
import { api } from '../data/api'

export interface SeriesItem {
  id: string | number
  url: string
  title: string
  up_name?: string
}

/** Reviewed video series that match a course name; an answer without a list counts as none. */
export async function recommendSeries(courseName: string): Promise<SeriesItem[]> {
  const answer = await api.get<{ items?: SeriesItem[] } | null>(`/bilibili/recommend?course_name=${encodeURIComponent(courseName)}`)
  return Array.isArray(answer?.items) ? answer.items : []
}
