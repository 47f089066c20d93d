// @vitest-environment jsdom
// Forms with unsaved input ask before a reload, a closed window or an update relaunch: their
// beforeunload listener cancels the event while the input differs from what the form started with.
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import AdminChildForm from '@/pages/admin/AdminChildForm.vue'
import AdminCourseForm from '@/pages/admin/AdminCourseForm.vue'
import { emptyChildForm, emptyCourseForm } from '@/pages/admin/adminRules'

function leaveAsks(): boolean {
  const leaving = new Event('beforeunload', { cancelable: true })
  window.dispatchEvent(leaving)
  return leaving.defaultPrevented
}

const forms = [
  ['the child form', () => mount(AdminChildForm, { props: { initial: emptyChildForm(), adding: true, busy: false } }), 'input[name="child-name"]'],
  [
    'the course form',
    () => mount(AdminCourseForm, { props: { initial: emptyCourseForm(), categories: [], adding: true, busy: false, link: 'https://site.example/read-later' } }),
    'input[name="course-name"]',
  ],
] as const

let unmount: (() => void) | null = null
afterEach(() => {
  unmount?.()
  unmount = null
})

describe('the leave question', () => {
  it.each(forms)('%s asks only while it holds input, and no more once closed', async (_name, open, field) => {
    const wrapper = open()
    unmount = () => wrapper.unmount()
    expect(leaveAsks()).toBe(false)
    await wrapper.get(field).setValue('小明')
    expect(leaveAsks()).toBe(true)
    wrapper.unmount()
    unmount = null
    expect(leaveAsks()).toBe(false)
  })
})
