// The links of the courses on today's cards, read again whenever the set of courses shown changes.
import { computed, ref, watch } from 'vue'
import { reportDropped } from '@/core/dropped'
import { listCourseLinks, type CourseLinkView } from '@/core/data/repo'

export type CourseLinks = Record<string, CourseLinkView[]>

export function useCourseLinks(courseIds: () => (string | null | undefined)[]) {
  const links = ref<CourseLinks>({})
  const wanted = computed(() => [...new Set(courseIds().filter((id): id is string => !!id))].sort().join('\n'))
  let readSeq = 0

  watch(
    wanted,
    async (joined) => {
      const seq = ++readSeq
      const ids = joined ? joined.split('\n') : []
      const found: CourseLinks = {}
      await Promise.all(
        ids.map(async (id) => {
          try {
            found[id] = await listCourseLinks(id)
          } catch (error) {
            reportDropped('today: course links', error)
            found[id] = []
          }
        }),
      )
      if (seq === readSeq) links.value = found
    },
    { immediate: true },
  )

  return links
}
