// @vitest-environment jsdom
import { mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import CompareModeToggle from '@/components/CompareModeToggle.vue'
import { useCompareMode } from '@/core/day/useCompareMode'

beforeEach(() => sessionStorage.clear())

describe('useCompareMode', () => {
  it.each<[string | null, number, boolean, string, boolean, boolean]>([
    [null, 2, true, 'compare', true, true],
    [null, 2, false, 'single', false, false],
    [null, 1, true, 'single', false, false],
    ['single', 2, true, 'single', false, true],
    ['compare', 2, false, 'compare', false, false],
    ['sideways', 2, true, 'compare', true, true],
  ])('stored %s, %i children, wide %s -> %s', (stored, count, wide, pref, showCompare, showToggle) => {
    if (stored) sessionStorage.setItem('tarnoveli_cmp_mode_points', stored)
    const mode = useCompareMode({ childCount: count, isWide: wide, pageKey: 'points' })
    expect([mode.pref.value, mode.showCompare.value, mode.showToggle.value]).toEqual([pref, showCompare, showToggle])
  })

  it('falls back to single when a child goes, without storing it, and never returns by itself', async () => {
    const count = ref(2)
    const mode = useCompareMode({ childCount: count, isWide: true, pageKey: 'today' })
    count.value = 1
    await nextTick()
    expect(mode.pref.value).toBe('single')
    count.value = 2
    await nextTick()
    expect(mode.pref.value).toBe('single')
    expect(sessionStorage.getItem('tarnoveli_cmp_mode_today')).toBeNull()
    mode.setMode('compare')
    expect(sessionStorage.getItem('tarnoveli_cmp_mode_today')).toBe('compare')
  })
})

describe('CompareModeToggle', () => {
  it('emits only the other mode', async () => {
    const toggle = mount(CompareModeToggle, { props: { modelValue: 'compare', ariaLabel: '查看模式' } })
    const [compare, single] = toggle.findAll('button')
    expect([compare!.attributes('aria-pressed'), single!.attributes('aria-pressed')]).toEqual(['true', 'false'])
    await compare!.trigger('click')
    await single!.trigger('click')
    expect(toggle.emitted('update:modelValue')).toEqual([['single']])
    expect(toggle.get('[role="group"]').attributes('aria-label')).toBe('查看模式')
  })
})
