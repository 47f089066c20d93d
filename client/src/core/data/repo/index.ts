// The family data repository: every screen reads and changes family data through these operations.
export { ensureDeviceId, hasLocalRows, initLocalSession, onLocalSessionOpened, shouldPromptUploadAll } from './localSession'
export { writeLocal } from './writeLocal'
export { mondayOfWeekParam } from '../../dates'
export { childDefaults, createChild, deleteChild, listChildren, updateChild, type ChildRow } from './children'
export {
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
  type CourseInput,
  type CourseLinkView,
  type CourseView,
  type LinkKind,
  type LinkPlatform,
} from './library'
export { getPrefs, MAX_LEADS, prefDefaults, prefRowId, putPrefs, reminderLeads, wholeLeads, type Prefs } from './prefs'
export { useChildren } from './useChildren'
export { useFirstDownload } from './firstDownload'
// week plans, points and promises live beside the frame and are part of the same repository
export * from './weeks'
export * from './points'
export * from './promises'
