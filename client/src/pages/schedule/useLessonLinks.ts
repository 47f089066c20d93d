// The lesson dialog's link fields: the course's web page, its Bilibili series and its app, read from
// the library when the dialog opens and written back with the course. What was read is kept, so that a
// save of the lesson alone writes only the links the user changed and never blanks one it could not read.
import { ref } from 'vue'
import { reportDropped } from '@/core/dropped'
import { listCourseLinks, upsertCourseLink } from '@/core/data/repo'
import { isWebAddress } from '@/core/week/links'

export type AppPlatform = 'pc' | 'android' | 'ios'

export function useLessonLinks() {
  const webLink = ref('')
  const videoLink = ref('')
  const appPackage = ref('')
  const appPlatform = ref<AppPlatform>('pc')
  let asRead = { web: '', video: '', appPackage: '', appPlatform: 'pc' as AppPlatform }

  const shown = () => ({ web: webLink.value.trim(), video: videoLink.value.trim(), appPackage: appPackage.value.trim(), appPlatform: appPlatform.value })

  function clear(): void {
    webLink.value = ''
    videoLink.value = ''
    appPackage.value = ''
    appPlatform.value = 'pc'
    asRead = shown()
  }

  /** Fills the fields from the course's links, unless the dialog moved on meanwhile. */
  async function read(courseId: string, stillOpen: () => boolean): Promise<void> {
    try {
      const links = await listCourseLinks(courseId)
      if (!stillOpen()) return
      webLink.value = links.find((l) => l.kind === 'web' && l.url)?.url ?? ''
      videoLink.value = links.find((l) => l.kind === 'bilibili' && l.url)?.url ?? ''
      const app = links.find((l) => l.kind === 'app')
      if (app) {
        appPackage.value = app.app_package ?? ''
        appPlatform.value = (app.platform || 'pc') as AppPlatform
      }
      asRead = shown()
    } catch (error) {
      // the link fields stay empty
      reportDropped('lesson dialog: course links', error)
    }
  }

  function linkError(): string | null {
    for (const link of [webLink.value, videoLink.value]) {
      if (link.trim() && !isWebAddress(link)) return '链接地址需以 http:// 或 https:// 开头'
    }
    return null
  }

  /** Which of the three links differ from what was read. */
  function changes() {
    const now = shown()
    return {
      web: now.web !== asRead.web,
      video: now.video !== asRead.video,
      app: now.appPackage !== asRead.appPackage || now.appPlatform !== asRead.appPlatform,
    }
  }

  const changed = () => Object.values(changes()).some(Boolean)

  async function write(courseId: string, title: string, only = { web: true, video: true, app: true }): Promise<void> {
    if (only.web) await upsertCourseLink(courseId, webLink.value.trim(), `${title}网页`, 'web', 'any')
    if (only.video) await upsertCourseLink(courseId, videoLink.value.trim(), `${title}B站`, 'bilibili', 'any')
    if (only.app) await upsertCourseLink(courseId, '', `${title}App`, 'app', appPlatform.value, appPackage.value.trim())
  }

  /** Writes the links the user changed since they were read. */
  const writeChanged = (courseId: string, title: string) => write(courseId, title, changes())

  return { webLink, videoLink, appPackage, appPlatform, clear, read, linkError, changed, write, writeChanged }
}
