// The lesson-edit dialog: change one lesson of the edit copy, and optionally write its name, duration
// and links back to the course library. A library write that fails leaves the edit copy untouched, and
// a course created by this dialog is reused on a retry, so no duplicate course appears. The link
// fields are useLessonLinks.
import { computed, ref } from 'vue'
import { messageOf } from '@/core/apiError'
import { createCourse, updateCourse } from '@/core/data/repo'
import { recommendSeries, type SeriesItem } from '@/core/endpoints/series'
import { timeToMinutes } from '@/core/week/lessons'
import { applyLessonEdit, lessonEditError, type EditLesson } from './scheduleRules'
import { useLessonLinks } from './useLessonLinks'
import type { SchedulePageState } from './useSchedulePage'

/** Links belong to a course: a lesson outside the library can keep one only by becoming a course. */
export const NO_COURSE_LINKS = '这节课不在课程库里，链接要用“另存为新课程”保存'

export function useLessonDialog(page: SchedulePageState) {
  const lesson = ref<EditLesson | null>(null)
  const name = ref('')
  const start = ref('')
  const end = ref('')
  const links = useLessonLinks()
  const { webLink, videoLink, appPackage, appPlatform } = links
  const recommendations = ref<SeriesItem[]>([])
  const searching = ref(false)
  const busy = ref(false)
  const error = ref('')
  let createdCourseId: string | null = null
  let openSeq = 0

  const isOpen = computed(() => lesson.value !== null)
  const dialogTitle = computed(() => `编辑课程 · ${lesson.value?.course_name ?? ''}`)

  async function open(_day: number, target: EditLesson): Promise<void> {
    const seq = ++openSeq
    lesson.value = target
    name.value = target.course_name
    start.value = target.start_time.slice(0, 5)
    end.value = target.end_time.slice(0, 5)
    links.clear()
    recommendations.value = []
    error.value = ''
    createdCourseId = null
    if (!target.course_id) return
    await links.read(target.course_id, () => seq === openSeq)
  }

  function close(): void {
    if (busy.value) return
    openSeq++
    lesson.value = null
  }

  async function recommend(): Promise<void> {
    const courseName = name.value.trim()
    if (!courseName) {
      error.value = '先填写课程名称'
      return
    }
    searching.value = true
    error.value = ''
    try {
      // only secure web pages may become lesson links
      recommendations.value = (await recommendSeries(courseName)).filter((item) => typeof item.url === 'string' && /^https:\/\//i.test(item.url))
      if (recommendations.value.length === 0) error.value = '暂时没有匹配的已审核 B 站系列'
    } catch (e) {
      error.value = messageOf(e, 'B 站推荐加载失败')
    } finally {
      searching.value = false
    }
  }

  const form = () => ({ name: name.value, start: start.value, end: end.value })

  function validate(): string | null {
    const dayLessons = lesson.value ? page.editCopy.value.filter((l) => l.week_day === lesson.value!.week_day) : []
    return lessonEditError(form(), lesson.value, dayLessons)
  }

  /** The lesson's checks and, for the buttons that write the library, its links' too. */
  function validateWithLinks(): string | null {
    return validate() ?? links.linkError()
  }

  function apply(courseId?: string): void {
    page.editCopy.value = applyLessonEdit(page.editCopy.value, lesson.value!, form(), courseId)
  }

  const writeLinks = (courseId: string) => links.write(courseId, name.value.trim())

  function finish(text: string): void {
    busy.value = false
    close()
    page.showNotice(text)
  }

  /** The lesson's time, and the links the user changed: they belong to the course, so a lesson
   * without one (or a link that is no web address) keeps its time and the notice says the link was not kept. */
  async function saveLesson(): Promise<void> {
    error.value = validate() ?? ''
    if (error.value) return
    const courseId = lesson.value!.course_id
    if (!links.changed()) {
      apply()
      return finish('已更新本节课时间')
    }
    const linkRefusal = courseId ? links.linkError() : NO_COURSE_LINKS
    if (linkRefusal) {
      apply()
      return finish(`已更新本节课时间；链接未保存：${linkRefusal}`)
    }
    busy.value = true
    try {
      await links.writeChanged(courseId!, lesson.value!.course_name)
    } catch (e) {
      busy.value = false
      error.value = messageOf(e, '保存链接失败')
      return
    }
    apply()
    finish('已更新本节课时间和课程链接')
  }

  async function saveWithLibrary(): Promise<void> {
    const courseId = lesson.value?.course_id
    error.value = validateWithLinks() ?? ''
    if (error.value || !courseId) return
    busy.value = true
    try {
      await updateCourse(courseId, {
        name: name.value.trim(),
        default_duration_minutes: timeToMinutes(end.value) - timeToMinutes(start.value),
        default_points: lesson.value!.points,
      })
      await writeLinks(courseId)
      await page.loadLibrary()
    } catch (e) {
      busy.value = false
      error.value = messageOf(e, '更新课程库失败')
      return
    }
    apply()
    finish('已更新本节课和课程库')
  }

  async function saveAsNewCourse(): Promise<void> {
    error.value = validateWithLinks() ?? ''
    if (error.value) return
    busy.value = true
    const fields = {
      name: name.value.trim(),
      default_duration_minutes: timeToMinutes(end.value) - timeToMinutes(start.value),
      default_points: lesson.value!.points ?? 10,
    }
    try {
      if (createdCourseId) await updateCourse(createdCourseId, fields)
      else createdCourseId = String((await createCourse({ ...fields, remark: null })).id)
      await writeLinks(createdCourseId)
      await page.loadLibrary()
    } catch (e) {
      busy.value = false
      error.value = messageOf(e, '创建课程失败')
      return
    }
    apply(createdCourseId)
    finish(`已创建课程库课程「${fields.name}」`)
  }

  return {
    lesson,
    isOpen,
    dialogTitle,
    name,
    start,
    end,
    webLink,
    videoLink,
    appPackage,
    appPlatform,
    recommendations,
    searching,
    busy,
    error,
    open,
    close,
    recommend,
    saveLesson,
    saveWithLibrary,
    saveAsNewCourse,
  }
}
