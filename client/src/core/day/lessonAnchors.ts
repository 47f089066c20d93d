// Element ids of lesson cards on the Today page, so a focused lesson can be scrolled to.

export type ViewMode = 'compare' | 'single'

export interface LessonGroup {
  childId: string
  /** Lesson ids in display order; an inherited lesson has the empty id. */
  lessonIds: string[]
}

export function lessonAnchor(lessonId: string, groups: readonly LessonGroup[], mode: ViewMode, currentChildId: string): string | null {
  if (!lessonId) return null
  if (mode === 'compare') {
    for (const group of groups) {
      const at = group.lessonIds.indexOf(lessonId)
      if (at >= 0) return `cmp-${group.childId}-${at}`
    }
    return null
  }
  const group = groups.find((g) => g.childId === currentChildId) ?? groups[0]
  if (!group) return null
  const at = group.lessonIds.indexOf(lessonId)
  return at >= 0 ? `lesson-${group.childId}-${at}` : null
}

export function childOfLesson(lessonId: string, groups: readonly LessonGroup[]): string | null {
  if (!lessonId) return null
  return groups.find((g) => g.lessonIds.includes(lessonId))?.childId ?? null
}
