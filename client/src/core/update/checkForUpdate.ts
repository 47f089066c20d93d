// The update check: nothing to install in a browser; in the desktop shell its updater checks,
// verifies and installs, then the shell relaunches; in the mobile build the web UI reads the
// manifest itself and hands the downloaded package to the package installer.
import { reportDropped } from '@/core/dropped'
import { fetchOtaManifest } from '@/core/endpoints/update'
import { inShell, shellApi } from '@/core/shell/shellApi'

export interface UpdateCheckResult {
  ok: boolean
  message: string
  updated?: boolean
}

/** What the shell's updater answers when it found a newer version. */
export interface FoundUpdate {
  version: string
  downloadAndInstall(): Promise<void>
}

const FAILED_PREFIX = '检查更新失败：'
const UNSUPPORTED = '当前环境不支持自动更新'
const UP_TO_DATE = '已是最新版本'
const DECLINED = '已取消更新'

/** a × 1,000,000 + b × 1,000 + c from the leading digits of each part; unbounded by design. */
export function versionScore(version: string): number {
  const parts = String(version)
    .split('.')
    .slice(0, 3)
    .map((part) => {
      const digits = /^\d*/.exec(part)?.[0] ?? ''
      return digits ? Number.parseInt(digits, 10) : 0
    })
  const [major = 0, minor = 0, patch = 0] = parts
  return major * 1_000_000 + minor * 1_000 + patch
}

export function shellPlatform(): string {
  if (/android/i.test(navigator.userAgent)) return 'android'
  const reported = (window.__TARNOVELI_INTERNALS__ as { platform?: unknown } | undefined)?.platform
  return typeof reported === 'string' && reported ? reported : 'unknown'
}

export async function currentAppVersion(): Promise<string> {
  try {
    const version = await shellApi()?.app?.getVersion?.()
    return typeof version === 'string' && version ? version : '0.0.0'
  } catch (error) {
    // an unknown version takes any published one for newer
    reportDropped('update: app version', error)
    return '0.0.0'
  }
}

const RELAUNCH_LOSES_EDITS = '更新已安装，需要重启应用。当前页面还有未保存的修改，现在重启会丢失这些修改。现在重启吗？'

/**
 * Whether a page holds unsaved edits: such a page holds the leave prompt of a reload or a closed
 * window (its beforeunload listener cancels the event), and a relaunch would lose them just the same.
 */
function pageHoldsUnsavedEdits(): boolean {
  const leaving = new Event('beforeunload', { cancelable: true })
  window.dispatchEvent(leaving)
  return leaving.defaultPrevented
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

export async function updateDesktop(manual: boolean): Promise<UpdateCheckResult> {
  const api = shellApi()
  if (typeof api?.updater?.check !== 'function') return { ok: false, message: manual ? UNSUPPORTED : '' }
  const update = (await api.updater.check()) as FoundUpdate | null
  if (!update) return { ok: true, message: UP_TO_DATE, updated: false }
  if (!manual && !window.confirm(`发现新版本 ${update.version}，现在下载并安装更新吗？`)) {
    return { ok: true, message: DECLINED, updated: false }
  }
  try {
    await update.downloadAndInstall()
  } catch (error) {
    // The family agreed to this update (or asked for it): why it was not installed is said either way.
    return { ok: false, message: FAILED_PREFIX + errorText(error) }
  }
  // A relaunch drops what the page has not saved: then only when the family agrees.
  if (typeof api.process?.relaunch === 'function' && (!pageHoldsUnsavedEdits() || window.confirm(RELAUNCH_LOSES_EDITS))) {
    await api.process.relaunch()
  } else {
    window.alert('更新已安装，请手动重启应用。')
  }
  return { ok: true, message: `已更新到 ${update.version}`, updated: true }
}

export async function updateAndroid(): Promise<UpdateCheckResult> {
  const manifest = await fetchOtaManifest()
  if (!manifest?.version) return { ok: true, message: UP_TO_DATE, updated: false }
  const current = await currentAppVersion()
  if (versionScore(manifest.version) <= versionScore(current)) return { ok: true, message: UP_TO_DATE, updated: false }
  const url = manifest.platforms?.android?.url
  if (!url) return { ok: false, message: '更新包未发布，请稍后再试' }
  const lines = [`发现新版本 ${manifest.version}（当前 ${current}）。`]
  if (manifest.notes) lines.push(`更新说明：${manifest.notes}`)
  lines.push('是否下载安装？')
  if (!window.confirm(lines.join('\n'))) return { ok: true, message: DECLINED, updated: false }
  const invoke = shellApi()?.core?.invoke
  if (typeof invoke !== 'function') return { ok: false, message: UNSUPPORTED }
  const path = await invoke<string>('download_ota_apk', { url })
  await invoke('plugin:apk-installer|install', { path })
  return { ok: true, message: '', updated: true }
}

/** Never throws; a manual check tells the user what happened, an automatic one only what they must know. */
export async function checkForUpdate(manual = false): Promise<UpdateCheckResult> {
  if (!inShell()) return manual ? { ok: true, message: '网页版请刷新页面获取最新版本', updated: false } : { ok: false, message: '' }
  try {
    const result = shellPlatform() === 'android' ? await updateAndroid() : await updateDesktop(manual)
    if (result.message && (manual || result.updated || !result.ok)) window.alert(result.message)
    return result
  } catch (error) {
    const message = FAILED_PREFIX + errorText(error)
    if (manual) window.alert(message)
    return { ok: false, message }
  }
}
