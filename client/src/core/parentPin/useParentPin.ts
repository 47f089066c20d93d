// The gate before actions only a parent should take. `pinSet` is one value for every page;
// each page's gate has its own dialog state and one pending answer.
import { ref } from 'vue'
import { reportUnlessOffline } from '@/core/dropped'
import { fetchParentPinSet } from '@/core/endpoints/parentPin'
import { isParentPinUnlocked } from './parentPin'

export type ParentPinMode = 'verify' | 'setup' | 'reset'

const pinSet = ref<boolean | null>(null)

export function useParentPin() {
  const open = ref(false)
  const mode = ref<ParentPinMode>('verify')
  const title = ref('家长验证')
  let settle: ((unlocked: boolean) => void) | null = null

  async function refreshStatus(force = false): Promise<boolean> {
    if (pinSet.value !== null && !force) return pinSet.value
    try {
      pinSet.value = await fetchParentPinSet()
    } catch (error) {
      reportUnlessOffline('parent PIN: status', error)
      pinSet.value = false
    }
    return pinSet.value
  }

  // A second request while the dialog shows replaces the first, which then counts as cancelled.
  function pending(): Promise<boolean> {
    settle?.(false)
    return new Promise<boolean>((resolve) => {
      settle = resolve
    })
  }

  function finish(unlocked: boolean) {
    open.value = false
    const resolve = settle
    settle = null
    resolve?.(unlocked)
  }

  async function requireUnlock(dialogTitle = '家长验证'): Promise<boolean> {
    if (isParentPinUnlocked()) return true
    const hasPin = await refreshStatus()
    mode.value = hasPin ? 'verify' : 'setup'
    title.value = dialogTitle
    const answer = pending()
    open.value = true
    return answer
  }

  function showChangePin(hasPin: boolean) {
    mode.value = hasPin ? 'reset' : 'setup'
    title.value = hasPin ? '修改家长码' : '设置家长码'
    open.value = true
  }

  // After a reload inside the unlock window nobody has asked yet; offering "set" to an account
  // that has a PIN would lead past the password check, so ask first.
  function openChangePin(): void {
    if (pinSet.value !== null) return showChangePin(pinSet.value)
    void refreshStatus().then(showChangePin)
  }

  function success() {
    pinSet.value = true
    finish(true)
  }

  function cancel() {
    finish(false)
  }

  return { open, mode, title, pinSet, refreshStatus, requireUnlock, openChangePin, success, cancel }
}
