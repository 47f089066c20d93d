// @vitest-environment jsdom
// The bell's name holds the count its badge shows: a screen reader hears what a sighted parent sees.
import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'

const count = ref(0)
vi.mock('@/core/reminders/frame/reminderFrame', () => ({ badgeCount: count, panelOpen: ref(false), toggleReminderPanel: () => {} }))
const { default: ReminderBell } = await import('@/core/reminders/frame/ReminderBell.vue')

describe('the reminder bell', () => {
  it.each([
    [0, '提醒', ''],
    [3, '提醒 3', '3'],
    [120, '提醒 99+', '99+'],
  ])('with %i due it is named %s', async (due, name, badge) => {
    count.value = due
    const bell = mount(ReminderBell)
    expect(bell.attributes('aria-label')).toBe(name)
    expect(bell.text()).toBe(badge)
  })
})
