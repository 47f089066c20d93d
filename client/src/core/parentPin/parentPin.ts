// The parent PIN's unlock time of this web view session: a PIN the server took unlocks for ten minutes.
import { readStored, writeStored } from '@/core/data/storage'
import { postParentPinVerify, putParentPin } from '@/core/endpoints/parentPin'

const UNLOCK_KEY = 'tv_parent_pin_unlocked_until'
const UNLOCK_MS = 600_000

export function markParentPinUnlocked(): void {
  // a refused write leaves the session simply locked
  writeStored(UNLOCK_KEY, String(Date.now() + UNLOCK_MS), 'session')
}

export function isParentPinUnlocked(): boolean {
  const until = Number(readStored(UNLOCK_KEY, 'session'))
  return Number.isFinite(until) && until > Date.now()
}

export async function verifyParentPin(pin: string): Promise<void> {
  await postParentPinVerify(pin)
  markParentPinUnlocked()
}

export async function setParentPin(pin: string, password?: string): Promise<void> {
  await putParentPin(pin, password)
  markParentPinUnlocked()
}
