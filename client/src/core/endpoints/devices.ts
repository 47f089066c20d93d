// The devices area's endpoints: the account's signed-in devices and signing one out.
import { api } from '../data/api'

export interface DeviceInfo {
  id: string
  device_name: string
  device_id: string
  platform: string
  last_seen_at: string
  created_at: string
  /** The row of the session that asks: this device. */
  current?: boolean
}

export function listDevices(): Promise<DeviceInfo[]> {
  return api.get<DeviceInfo[]>('/me/devices')
}

export async function removeDevice(deviceId: string): Promise<void> {
  await api.delete(`/me/devices/${encodeURIComponent(deviceId)}`)
}
