// The parent PIN's requests and the unlock time of this web view session.
import { api } from '@/core/api'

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

export async function getParentPinSet(): Promise<boolean> {
  const me = await api.get<{ parent_pin_set?: unknown } | null>('/users/me')
  return Boolean(me?.parent_pin_set)
}

export async function verifyParentPin(pin: string): Promise<void> {
  await api.post('/users/me/parent-pin/verify', { pin })
  markParentPinUnlocked()
}

export async function setParentPin(pin: string, password?: string): Promise<void> {
  await api.put('/users/me/parent-pin', password ? { pin, password } : { pin })
  markParentPinUnlocked()
}
