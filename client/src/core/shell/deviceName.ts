// How the desktop shell names this device to the server: the product and the machine's name.
import { reportDropped } from '@/core/dropped'
import { inShell } from './shellApi'

/** The shell's name for this device; null in a browser or when the shell gives none. */
export async function shellDeviceName(): Promise<string | null> {
  const invoke = window.__TARNOVELI_INTERNALS__?.invoke
  if (!inShell() || !invoke) return null
  try {
    const name = await invoke<unknown>('get_device_name')
    return typeof name === 'string' && name ? name : null
  } catch (error) {
    reportDropped('shell: device name', error)
    return null
  }
}
