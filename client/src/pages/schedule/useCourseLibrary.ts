// The family's course library as the schedule editor offers it, and each lesson's category by its course.
import { computed, ref } from 'vue'
import { droppedAs } from '@/core/dropped'
import { listCategories, listCourses, type CategoryView, type CourseView } from '@/core/data/repo'

export function useCourseLibrary() {
  const courses = ref<CourseView[]>([])
  const categories = ref<CategoryView[]>([])

  async function loadLibrary(): Promise<void> {
    const [courseList, categoryList] = await Promise.all([
      listCourses().catch(droppedAs('schedule: courses', [])),
      listCategories().catch(droppedAs('schedule: categories', [])),
    ])
    courses.value = courseList
    categories.value = categoryList
  }

  const categoryById = computed(() => new Map(courses.value.map((c) => [c.id, c.category_name])))
  const categoryOf = (lesson: { course_id?: string | null }) => (lesson.course_id ? (categoryById.value.get(lesson.course_id) ?? null) : null)

  return { courses, categories, loadLibrary, categoryOf }
}

export type CourseLibrary = ReturnType<typeof useCourseLibrary>
