// @vitest-environment jsdom
// What every dialog of the web UI has through PlanModal: a modal dialog named by its title, closed by
// Escape and by a click on the backdrop (not by a press that began inside it), with the focus inside
// while it is open and back on what opened it after.
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref, type Component } from 'vue'
import ParentPinModal from '@/components/ParentPinModal.vue'
import PlanModal from '@/components/PlanModal.vue'
import NotifyExplainer from '@/core/reminders/frame/NotifyExplainer.vue'
import { explainerShown } from '@/core/reminders/frame/reminderFrame'
import ForgotPasswordDialog from '@/pages/auth/ForgotPasswordDialog.vue'
import SettingsUploadPrompt from '@/pages/settings/SettingsUploadPrompt.vue'

interface Case {
  title: string
  /** mounts the dialog open; answers whether it has asked to close since */
  open: () => { wrapper: VueWrapper; closed: () => boolean }
}

function emitted(component: Component, event: string, props: Record<string, unknown> = {}): Case['open'] {
  return () => {
    const wrapper = mount(component, { props, attachTo: document.body })
    return { wrapper, closed: () => (wrapper.emitted(event)?.length ?? 0) > 0 }
  }
}

const cases: [string, Case][] = [
  ['the plain dialog', { title: '清空课表', open: emitted(PlanModal, 'close', { title: '清空课表', message: '清空当前课表？' }) }],
  ['the parent PIN', { title: '家长验证', open: emitted(ParentPinModal, 'cancel') }],
  ['the forgotten password', { title: '找回密码', open: emitted(ForgotPasswordDialog, 'close', { open: true, cardAccount: '' }) }],
  ['the upload of local data', { title: '同步本机数据', open: emitted(SettingsUploadPrompt, 'close') }],
  [
    'the reminder explainer',
    {
      title: '开启课程提醒',
      open: () => {
        explainerShown.value = true
        return { wrapper: mount(NotifyExplainer, { attachTo: document.body }), closed: () => !explainerShown.value }
      },
    },
  ],
]

let mounted: VueWrapper[] = []
afterEach(() => {
  for (const wrapper of mounted) wrapper.unmount()
  mounted = []
})

function open(c: Case) {
  const shown = c.open()
  mounted.push(shown.wrapper)
  return { ...shown, dialog: shown.wrapper.get('[role="dialog"]'), backdrop: shown.wrapper.get('.plan-modal-backdrop') }
}

describe.each(cases)('%s', (_name, c) => {
  it('is a modal dialog named by its title, with the focus inside', () => {
    const { dialog } = open(c)
    expect(dialog.attributes('aria-modal')).toBe('true')
    expect(document.getElementById(dialog.attributes('aria-labelledby') ?? '')?.textContent).toBe(c.title)
    expect(dialog.element.contains(document.activeElement)).toBe(true)
  })

  it.each([
    ['Escape', 'Escape', true],
    ['another key', 'Enter', false],
  ])('%s', async (_key, key, closes) => {
    const { dialog, closed } = open(c)
    await dialog.trigger('keydown', { key })
    expect(closed()).toBe(closes)
  })

  it('closes on a click on the backdrop, not on one that began inside', async () => {
    const { dialog, backdrop, closed } = open(c)
    await dialog.trigger('pointerdown')
    await backdrop.trigger('click')
    expect(closed()).toBe(false)
    await dialog.trigger('click')
    expect(closed()).toBe(false)
    await backdrop.trigger('pointerdown')
    await backdrop.trigger('click')
    expect(closed()).toBe(true)
  })
})

describe('the focus', () => {
  const Opener = defineComponent({
    props: { keep: Boolean },
    setup(props) {
      const shown = ref(false)
      return () =>
        h('div', [
          h('button', { class: 'opener', onClick: () => (shown.value = true) }, '打开'),
          props.keep
            ? h(PlanModal, { title: '对话框', open: shown.value, onClose: () => (shown.value = false) })
            : shown.value && h(PlanModal, { title: '对话框', onClose: () => (shown.value = false) }),
        ])
    },
  })

  it.each([
    ['a dialog made on opening', false],
    ['a dialog kept in the page while closed', true],
  ])('goes back to what opened %s', async (_name, keep) => {
    const wrapper = mount(Opener, { props: { keep }, attachTo: document.body })
    mounted.push(wrapper)
    const opener = wrapper.get('.opener').element as HTMLButtonElement
    opener.focus()
    opener.click()
    await nextTick()
    await nextTick()
    expect(wrapper.get('[role="dialog"]').element.contains(document.activeElement)).toBe(true)
    await wrapper.get('[role="dialog"]').trigger('keydown', { key: 'Escape' })
    await nextTick()
    expect(document.activeElement).toBe(opener)
  })
})
