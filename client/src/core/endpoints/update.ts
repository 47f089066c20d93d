// The update area's endpoint: the manifest of the newest published version, read by the mobile build.
import { plainRequest } from '../data/api'

export interface OtaManifest {
  version?: string
  notes?: string
  platforms?: { android?: { url?: string } } & Record<string, unknown>
}

/**
 * The server's manifest; null when it has published none yet (404 or 410, an empty body, JSON null).
 * Any other answer outside 2xx throws like a network failure or a body that is not JSON: a server
 * fault must not read as "nothing newer". The thrown texts are the family's.
 */
export async function fetchOtaManifest(): Promise<OtaManifest | null> {
  const response = await plainRequest('/ota/latest?channel=stable', { signedIn: false, accept: 'application/json' })
  if (response.status === 404 || response.status === 410) return null
  if (!response.ok) throw new Error(`更新服务器出错（HTTP ${response.status}），请稍后再试`)
  const text = await response.text()
  if (!text.trim()) return null
  try {
    return JSON.parse(text) as OtaManifest | null
  } catch {
    throw new Error('更新信息无法读取')
  }
}
