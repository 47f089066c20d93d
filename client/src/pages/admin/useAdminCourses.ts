// The course library tab of the admin page: the courses and categories, searched and filtered, and
// their forms; a course's web and Bilibili links are written with it.
import { computed, ref } from 'vue'
import { messageOf } from '@/core/apiError'
import {
  createCategory,
  createCourse,
  deleteCategory,
  deleteCourse,
  listCategories,
  listCourseLinks,
  listCourses,
  updateCategory,
  updateCourse,
  upsertCourseLink,
  type CategoryView,
  type CourseView,
} from '@/core/data/repo'
import { droppedAs, reportDropped } from '@/core/dropped'
import { UNCATEGORIZED, categoryFields, courseFields, courseFormFrom, courseShown, emptyCourseForm, type CourseForm } from './adminRules'
import type { ChosenSeries } from './useSeriesRecommendation'

export function useAdminCourses(onError: (text: string) => void) {
  const categories = ref<CategoryView[]>([])
  const courses = ref<CourseView[]>([])
  const search = ref('')
  const filter = ref('')
  const showCategories = ref(false)
  const addingCourse = ref(false)
  const editingCourseId = ref('')
  const formInitial = ref<CourseForm>(emptyCourseForm())
  const formKey = ref(0)
  const editLink = ref('')
  const busy = ref(false)
  // The course an add form already wrote: a retry after a failed link write updates it instead of
  // creating a second one.
  const writtenCourseId = ref('')

  const shown = computed(() => courses.value.filter((c) => courseShown(c, filter.value, search.value)))
  const pills = computed(() => [
    { key: '', label: '全部' },
    ...categories.value.map((c) => ({ key: c.id, label: c.name })),
    { key: UNCATEGORIZED, label: '未分类' },
  ])

  async function reload() {
    const [cats, list] = await Promise.all([listCategories().catch(droppedAs('admin: categories', [])), listCourses().catch(droppedAs('admin: courses', []))])
    categories.value = cats
    courses.value = list
  }

  function closeForms() {
    addingCourse.value = false
    editingCourseId.value = ''
    writtenCourseId.value = ''
  }

  function startAdd() {
    closeForms()
    formInitial.value = emptyCourseForm()
    formKey.value += 1
    addingCourse.value = true
  }

  async function startEdit(course: CourseView) {
    closeForms()
    formInitial.value = courseFormFrom(course)
    editLink.value = ''
    formKey.value += 1
    editingCourseId.value = course.id
    try {
      const links = await listCourseLinks(course.id)
      if (editingCourseId.value === course.id) editLink.value = links.find((l) => l.kind === 'web' && l.url)?.url ?? ''
    } catch (error) {
      // the link field stays empty
      reportDropped('admin: course links', error)
    }
  }

  async function saveCourse(form: CourseForm, series: ChosenSeries | null) {
    onError('')
    const fields = courseFields(form)
    if (typeof fields === 'string') return onError(fields)
    busy.value = true
    try {
      let id = editingCourseId.value || writtenCourseId.value
      if (id) await updateCourse(id, fields)
      else {
        id = String((await createCourse(fields as { name: string })).id)
        writtenCourseId.value = id
      }
      if (series) await upsertCourseLink(id, series.url, series.title || 'B站学习视频', 'bilibili', 'any')
      await upsertCourseLink(id, form.link, `${fields.name}网页`, 'web', 'any')
      closeForms()
      await reload()
    } catch (e) {
      onError(messageOf(e, '保存失败'))
    } finally {
      busy.value = false
    }
  }

  async function removeCourse(course: CourseView) {
    if (!window.confirm(`确定删除课程「${course.name}」吗？已排课的记录不受影响。`)) return
    try {
      await deleteCourse(course.id)
      if (editingCourseId.value === course.id) closeForms()
      await reload()
    } catch (e) {
      onError(messageOf(e, '删除失败'))
    }
  }

  async function saveCategory(id: string, form: { name: string; sort_no: number | '' }): Promise<boolean> {
    onError('')
    const fields = categoryFields(form, categories.value, id)
    if (typeof fields === 'string') {
      onError(fields)
      return false
    }
    try {
      if (id) await updateCategory(id, fields)
      else await createCategory(fields)
      await reload()
      return true
    } catch (e) {
      onError(messageOf(e, '保存失败'))
      return false
    }
  }

  async function removeCategory(category: CategoryView) {
    if (!window.confirm(`确定删除分类「${category.name}」吗？`)) return
    try {
      await deleteCategory(category.id)
      if (filter.value === category.id) filter.value = ''
      await reload()
    } catch (e) {
      onError(messageOf(e, '删除失败'))
    }
  }

  return {
    categories,
    courses,
    search,
    filter,
    showCategories,
    addingCourse,
    editingCourseId,
    formInitial,
    formKey,
    editLink,
    busy,
    shown,
    pills,
    reload,
    closeForms,
    startAdd,
    startEdit,
    saveCourse,
    removeCourse,
    saveCategory,
    removeCategory,
  }
}
