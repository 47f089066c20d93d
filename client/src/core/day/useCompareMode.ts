// A page's choice between the side-by-side board and one child at a time, kept for the browser
// session so the page reopens the way it was left.
import { computed, ref, toValue, watch, type MaybeRefOrGetter } from 'vue'
import { readStored, writeStored } from '../data/storage'
import type { ViewMode } from './lessonAnchors'

export interface CompareModeOptions {
  childCount: MaybeRefOrGetter<number>
  isWide: MaybeRefOrGetter<boolean>
  pageKey: string
}

const storageKey = (pageKey: string) => `tarnoveli_cmp_mode_${pageKey}`

function readStoredMode(pageKey: string): ViewMode | null {
  const value = readStored(storageKey(pageKey), 'session')
  return value === 'compare' || value === 'single' ? value : null
}

export function useCompareMode(options: CompareModeOptions) {
  const stored = readStoredMode(options.pageKey)
  const childCount = () => toValue(options.childCount)
  const isWide = () => toValue(options.isWide)
  const pref = ref<ViewMode>(stored ?? (childCount() > 1 && isWide() ? 'compare' : 'single'))

  const showToggle = computed(() => childCount() >= 2 && isWide())
  const showCompare = computed(() => pref.value === 'compare' && showToggle.value)

  function setMode(mode: ViewMode) {
    if (mode === pref.value) return
    pref.value = mode
    // a choice the storage refuses lasts only while the page is open
    writeStored(storageKey(options.pageKey), mode, 'session')
  }

  watch([childCount, isWide], () => {
    if (stored == null && childCount() < 2 && pref.value === 'compare') pref.value = 'single'
  })

  return { pref, showCompare, showToggle, setMode }
}
