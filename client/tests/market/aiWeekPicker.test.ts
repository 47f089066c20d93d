// @vitest-environment jsdom
// The AI page's week picker: the buttons step one ISO week across year ends (2026 has 53 weeks),
// a day picked in the date box gives its own ISO week, and no week before this one is offered
// (a week already over is settled).
import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import AiWeekPicker from '@/pages/ai/steps/AiWeekPicker.vue'

function picker(start: string) {
  const week = ref(start)
  const wrapper = mount(AiWeekPicker, {
    props: { modelValue: week.value, 'onUpdate:modelValue': (value: string) => wrapper.setProps({ modelValue: (week.value = value) }) },
  })
  return { week, wrapper }
}

describe('the week picker', () => {
  // Today is Wednesday 2024-06-05, in 2024-W23.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2024-06-05T10:00:00'))
  })
  afterEach(() => vi.useRealTimers())

  it.each([
    ['2026-W52', '下一周', '2026-W53'],
    ['2026-W53', '下一周', '2027-W01'],
    ['2027-W01', '上一周', '2026-W53'],
    ['2025-W01', '上一周', '2024-W52'],
    ['2024-W52', '下一周', '2025-W01'],
  ])('from %s, %s gives %s', async (start, label, expected) => {
    const { week, wrapper } = picker(start)
    await wrapper.get(`button[aria-label=${label}]`).trigger('click')
    await nextTick()
    expect(week.value).toBe(expected)
    expect(wrapper.get('.week-name').text()).toBe(`${expected.slice(0, 4)} 年第 ${expected.slice(6)} 周`)
  })

  it.each([
    ['2026-12-31', '2026-W53'],
    ['2027-01-03', '2026-W53'],
    ['2024-12-30', '2025-W01'],
    ['2026-12-21', '2026-W52'],
  ])('the day %s picks %s', async (date, expected) => {
    const { week, wrapper } = picker('2026-W10')
    await wrapper.get('input[type=date]').setValue(date)
    expect(week.value).toBe(expected)
  })

  it('goes back no further than this week', async () => {
    const { week, wrapper } = picker('2024-W24')
    await wrapper.get('button[aria-label=上一周]').trigger('click')
    expect(week.value).toBe('2024-W23')
    expect(wrapper.get('button[aria-label=上一周]').attributes('disabled')).toBeDefined()
    await wrapper.get('button[aria-label=上一周]').trigger('click')
    expect(week.value).toBe('2024-W23')
    expect(wrapper.get('input[type=date]').attributes('min')).toBe('2024-06-03')
    await wrapper.get('input[type=date]').setValue('2024-06-02')
    expect(week.value).toBe('2024-W23')
  })

  it('shows the Monday of the week in the date box, and this week for a text that names none', async () => {
    expect((picker('2026-W52').wrapper.get('input[type=date]').element as HTMLInputElement).value).toBe('2026-12-21')
    const { wrapper } = picker('')
    await wrapper.get('button[aria-label=下一周]').trigger('click')
    expect(wrapper.emitted('update:modelValue')?.[0]?.[0]).toMatch(/^\d{4}-W\d{2}$/)
  })
})
