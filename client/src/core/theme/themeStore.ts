// Theme and colour mode of this device: kept in local storage, written to the root element as
// data-theme and data-color-mode (the resolved mode), and following the system in the mode "system".
import { reactive } from 'vue'
import { readStored, writeStored } from '@/core/data/storage'

export const themeIds = ['morning', 'starlight', 'forest', 'sea_salt'] as const
export type ThemeId = (typeof themeIds)[number]

export const colorModes = ['system', 'light', 'dark'] as const
export type ColorMode = (typeof colorModes)[number]
export type ResolvedColorMode = 'light' | 'dark'

export const themeNames: Readonly<Record<ThemeId, string>> = {
  morning: '晨光成长手账',
  starlight: '星夜专注',
  forest: '森语晨读',
  sea_salt: '海盐晴空',
}

const THEME_KEY = 'tarnoveli_theme'
const MODE_KEY = 'tarnoveli_color_mode'
const EXPLICIT_KEY = 'tarnoveli_color_mode_explicit'
const DARK_QUERY = '(prefers-color-scheme: dark)'

function isThemeId(value: unknown): value is ThemeId {
  return typeof value === 'string' && (themeIds as readonly string[]).includes(value)
}

function isColorMode(value: unknown): value is ColorMode {
  return typeof value === 'string' && (colorModes as readonly string[]).includes(value)
}

function darkQuery(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null
}

export function resolveColorMode(mode: ColorMode): ResolvedColorMode {
  if (mode === 'system') return darkQuery()?.matches ? 'dark' : 'light'
  return mode
}

let initialised = false

function applyAttributes(): void {
  const root = document.documentElement
  root.setAttribute('data-theme', state.themeId)
  root.setAttribute('data-color-mode', resolveColorMode(state.colorMode))
}

function init(): void {
  if (initialised) return
  initialised = true
  const storedTheme = readStored(THEME_KEY)
  const storedMode = readStored(MODE_KEY)
  state.themeId = isThemeId(storedTheme) ? storedTheme : 'morning'
  // "system" only counts once the user chose a mode; older stored values meant the light default.
  if (!isColorMode(storedMode)) state.colorMode = 'light'
  else if (storedMode === 'system' && readStored(EXPLICIT_KEY) !== '1') state.colorMode = 'light'
  else state.colorMode = storedMode
  applyAttributes()
  darkQuery()?.addEventListener('change', applyAttributes)
}

function setTheme(id: string): void {
  state.themeId = isThemeId(id) ? id : 'morning'
  writeStored(THEME_KEY, state.themeId)
  applyAttributes()
}

function setColorMode(mode: string): void {
  state.colorMode = isColorMode(mode) ? mode : 'light'
  writeStored(MODE_KEY, state.colorMode)
  writeStored(EXPLICIT_KEY, '1')
  applyAttributes()
}

const state = reactive({
  themeId: 'morning' as ThemeId,
  colorMode: 'light' as ColorMode,
})

export const themeStore = Object.assign(state, { init, setTheme, setColorMode })
