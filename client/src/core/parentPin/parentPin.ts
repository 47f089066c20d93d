// The parent PIN's unlock time of this web view session: a PIN the server took unlocks for ten minutes.
import { postParentPinVerify, putParentPin } from '@/core/endpoints/parentPin'

const UNLOCK_KEY = 'tv_parent_pin_unlocked_until'
const UNLOCK_MS = 600_000

export function markParentPinUnlocked(): void {
  try {
    sessionStorage.setItem(UNLOCK_KEY, String(Date.now() + UNLOCK_MS))
  } catch {
    // the session then simply counts as locked
  }
}

export function isParentPinUnlocked(): boolean {
  try {
    const until = Number(sessionStorage.getItem(UNLOCK_KEY))
    return Number.isFinite(until) && until > Date.now()
  } catch {
    return false
  }
}

export async function verifyParentPin(pin: string): Promise<void> {
  await postParentPinVerify(pin)
  markParentPinUnlocked()
}

export async function setParentPin(pin: string, password?: string): Promise<void> {
  await putParentPin(pin, password)
  markParentPinUnlocked()
}
