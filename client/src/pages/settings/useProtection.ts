// This device's protection mode as the server keeps it: read once the settings are unlocked,
// switched with the parent PIN.
import { ref } from 'vue'
import { reportDropped } from '@/core/dropped'
import { fetchProtection, putProtection } from '@/core/endpoints/protection'
import { messageOf } from '@/core/apiError'

export function useProtection(deviceId: string) {
  const enabled = ref(false)
  const busy = ref(false)
  const message = ref('')

  async function load(): Promise<void> {
    try {
      enabled.value = await fetchProtection(deviceId)
    } catch (error) {
      reportDropped('protection: status', error)
      enabled.value = false
    }
  }

  /** Turns the mode over; true when the server took the PIN and the change. */
  async function toggle(pin: string): Promise<boolean> {
    if (pin.length !== 4 || busy.value) return false
    busy.value = true
    message.value = ''
    try {
      enabled.value = await putProtection(deviceId, !enabled.value, pin)
      message.value = enabled.value ? '保护模式已开启（本设备）' : '保护模式已关闭'
      return true
    } catch (e) {
      message.value = messageOf(e, '保护模式设置失败')
      return false
    } finally {
      busy.value = false
    }
  }

  return { enabled, busy, message, load, toggle, clearMessage: () => (message.value = '') }
}
