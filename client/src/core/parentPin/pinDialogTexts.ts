// What the keypad dialog says, from its mode and step; each text is the first rule that matches.
import type { ParentPinMode } from './useParentPin'

export type PinStep = 'pin' | 'confirm' | 'password'

export interface PinDialogState {
  mode: ParentPinMode
  step: PinStep
  title: string
  message: string
  newPin: boolean
  failures: number
  busy: boolean
}

export const PIN_TRIES = 5

export function pinDialogTitle(s: Pick<PinDialogState, 'mode' | 'title'>): string {
  if (s.title) return s.title
  if (s.mode === 'setup') return '设置家长码'
  if (s.mode === 'reset') return '修改家长码'
  return '家长验证'
}

export function pinDialogSubtitle(s: PinDialogState): string {
  if (s.step === 'confirm') return '再输入一次确认'
  if (s.newPin && s.step === 'password') return '先验证登录密码'
  if (s.newPin && s.step === 'pin') return '设置新的 4 位家长码'
  if (s.message) return s.message
  if (s.mode === 'setup') return '设置 4 位家长码，用于保护课表与设置'
  return '请输入 4 位家长码'
}

export function pinDialogHint(s: PinDialogState): string {
  if (s.step === 'confirm') return '两次输入需一致'
  if (s.failures > 0) return `还可尝试 ${Math.max(0, PIN_TRIES - s.failures)} 次`
  if (s.mode === 'setup') return '家长码与登录密码分开'
  return '课表编辑、宝贝编辑、设置需要验证'
}

export function pinDialogPrimary(s: PinDialogState): string {
  if (s.busy) return '处理中…'
  if (s.step === 'confirm') return '确认设置'
  if (s.mode === 'setup' || s.newPin) return '下一步'
  return '验证'
}

/** Keeps what a keyboard or a paste gives the hidden input to the first four digits. */
export function pinDigits(typed: string): string {
  return typed.replace(/\D/g, '').slice(0, 4)
}
