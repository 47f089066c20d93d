// The parent PIN's endpoints: whether the account has one, checking it and setting it.
import { api } from '../data/api'

export async function fetchParentPinSet(): Promise<boolean> {
  const me = await api.get<{ parent_pin_set?: unknown } | null>('/users/me')
  return Boolean(me?.parent_pin_set)
}

export async function postParentPinVerify(pin: string): Promise<void> {
  await api.post('/users/me/parent-pin/verify', { pin })
}

/** A PIN already set is changed only with the account's password. */
export async function putParentPin(pin: string, password?: string): Promise<void> {
  await api.put('/users/me/parent-pin', password ? { pin, password } : { pin })
}
