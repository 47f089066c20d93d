// The protection area's endpoints: a device's protection mode, switched only with the parent PIN.
import { api } from '../data/api'

export async function fetchProtection(deviceId: string): Promise<boolean> {
  const answer = await api.get<{ enabled?: unknown } | null>(`/protection/config?device_id=${encodeURIComponent(deviceId)}`)
  return answer?.enabled === true
}

/** The mode as the server now keeps it. */
export async function putProtection(deviceId: string, enabled: boolean, parentPin: string): Promise<boolean> {
  const answer = await api.put<{ enabled?: unknown } | null>('/protection/config', {
    device_id: deviceId,
    enabled,
    settings: {},
    parent_pin: parentPin,
  })
  return answer?.enabled === true
}
