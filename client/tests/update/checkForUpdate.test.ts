// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fetchOtaManifest } from '@/core/endpoints/update'
import { checkForUpdate, versionScore } from '@/core/update/checkForUpdate'

describe('versionScore', () => {
  it.each([
    ['1.0.6', 1_000_006],
    ['1.0.10', 1_000_010],
    ['1.0.9', 1_000_009],
    ['1.2', 1_002_000],
    ['1.2.3-beta', 1_002_003],
    ['1.2.3.4', 1_002_003],
    ['1.1000.0', 2_000_000],
    ['2.0.0', 2_000_000],
    ['v2.0.0', 0],
    ['', 0],
    ['3.x.7', 3_000_007],
  ])('%s scores %d', (version, score) => {
    expect(versionScore(version)).toBe(score)
  })
})

// A fake shell: what each case offers, and a record of what the web UI did with it.
interface FakeShell {
  platform: 'desktop' | 'android'
  updater?: 'none' | 'nothing' | { version: string; fails?: string }
  relaunch?: boolean
  invoke?: boolean
  invokeFails?: Record<string, string>
  manifest?: { status: number; body: unknown } | 'network'
  confirm?: boolean
  declines?: string // a confirmation with this text is declined, whatever `confirm` says
  unsaved?: boolean // a page holds unsaved edits, as the week editor does
}

interface Seen {
  alerts: string[]
  confirms: string[]
  installed: number
  relaunched: number
  invoked: Array<[string, unknown]>
}

const releaseUnsaved: Array<() => void> = []
const RELAUNCH_QUESTION = '更新已安装，需要重启应用。当前页面还有未保存的修改，现在重启会丢失这些修改。现在重启吗？'

function installShell(fake: FakeShell | null): Seen {
  const seen: Seen = { alerts: [], confirms: [], installed: 0, relaunched: 0, invoked: [] }
  vi.spyOn(window, 'alert').mockImplementation((text) => void seen.alerts.push(String(text)))
  vi.spyOn(window, 'confirm').mockImplementation((text) => {
    seen.confirms.push(String(text))
    if (fake?.declines && String(text).includes(fake.declines)) return false
    return fake?.confirm ?? true
  })
  if (fake?.unsaved) {
    const hold = (event: Event) => event.preventDefault()
    window.addEventListener('beforeunload', hold)
    releaseUnsaved.push(() => window.removeEventListener('beforeunload', hold))
  }
  Object.defineProperty(navigator, 'userAgent', {
    configurable: true,
    value: fake?.platform === 'android' ? 'Mozilla/5.0 (Linux; Android 14)' : 'Mozilla/5.0 (X11; Linux x86_64)',
  })
  const manifest = fake?.manifest
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => {
      if (!manifest || manifest === 'network') throw new TypeError('Failed to fetch')
      return new Response(typeof manifest.body === 'string' ? manifest.body : JSON.stringify(manifest.body), {
        status: manifest.status,
      })
    }),
  )
  if (!fake) {
    delete window.__TARNOVELI_INTERNALS__
    delete window.__TARNOVELI__
    return seen
  }
  const invoke = async (cmd: string, args?: unknown) => {
    seen.invoked.push([cmd, args])
    if (fake.invokeFails?.[cmd]) throw fake.invokeFails[cmd]
    return cmd === 'download_ota_apk' ? '/cache/tarnoveli-update.apk' : null
  }
  const updater = fake.updater ?? 'none'
  const api: Record<string, unknown> = {
    app: { getVersion: async () => '1.0.6' },
    core: fake.invoke === false ? {} : { invoke },
  }
  if (updater !== 'none') {
    api.updater = {
      check: async () =>
        updater === 'nothing'
          ? null
          : {
              version: updater.version,
              downloadAndInstall: async () => {
                if (updater.fails) throw updater.fails
                seen.installed++
              },
            },
    }
  }
  if (fake.relaunch !== false) api.process = { relaunch: async () => void seen.relaunched++ }
  window.__TARNOVELI_INTERNALS__ = { invoke } as never
  window.__TARNOVELI__ = api as never
  return seen
}

// What every check answers that installed 1.1.0 on the desktop.
const installed = {
  manual: { ok: true, message: '已更新到 1.1.0', updated: true },
  automatic: { ok: true, message: '已更新到 1.1.0', updated: true },
}

const newer = { status: 200, body: { version: '1.1.0', platforms: { android: { url: 'https://dl.example/p.apk' } } } }

interface Case {
  name: string
  shell: FakeShell | null
  result: Record<'manual' | 'automatic', object>
  alerts: Record<'manual' | 'automatic', string[]>
  after?: (seen: Seen, manual: boolean) => void
}

const cases: Case[] = [
  {
    name: 'browser',
    shell: null,
    result: {
      manual: { ok: true, message: '网页版请刷新页面获取最新版本', updated: false },
      automatic: { ok: false, message: '' },
    },
    alerts: { manual: [], automatic: [] },
  },
  {
    name: 'desktop without updater',
    shell: { platform: 'desktop', updater: 'none' },
    result: { manual: { ok: false, message: '当前环境不支持自动更新' }, automatic: { ok: false, message: '' } },
    alerts: { manual: ['当前环境不支持自动更新'], automatic: [] },
  },
  {
    name: 'desktop, nothing newer',
    shell: { platform: 'desktop', updater: 'nothing' },
    result: {
      manual: { ok: true, message: '已是最新版本', updated: false },
      automatic: { ok: true, message: '已是最新版本', updated: false },
    },
    alerts: { manual: ['已是最新版本'], automatic: [] },
  },
  {
    name: 'desktop, declined',
    shell: { platform: 'desktop', updater: { version: '1.1.0' }, confirm: false },
    result: {
      // A manual check never asks, so it installs.
      manual: { ok: true, message: '已更新到 1.1.0', updated: true },
      automatic: { ok: true, message: '已取消更新', updated: false },
    },
    alerts: { manual: ['已更新到 1.1.0'], automatic: [] },
    after: (seen, manual) => {
      expect(seen.confirms).toEqual(manual ? [] : ['发现新版本 1.1.0，现在下载并安装更新吗？'])
      expect(seen.installed).toBe(manual ? 1 : 0)
    },
  },
  {
    name: 'desktop, installed and relaunched',
    shell: { platform: 'desktop', updater: { version: '1.1.0' } },
    result: installed,
    alerts: { manual: ['已更新到 1.1.0'], automatic: ['已更新到 1.1.0'] },
    after: (seen) => {
      expect([seen.installed, seen.relaunched]).toEqual([1, 1])
      expect(seen.confirms).not.toContain(RELAUNCH_QUESTION)
    },
  },
  {
    name: 'desktop, installed while a page holds unsaved edits, restart agreed',
    shell: { platform: 'desktop', updater: { version: '1.1.0' }, unsaved: true },
    result: installed,
    alerts: { manual: ['已更新到 1.1.0'], automatic: ['已更新到 1.1.0'] },
    after: (seen) => {
      expect(seen.confirms.at(-1)).toBe(RELAUNCH_QUESTION)
      expect([seen.installed, seen.relaunched]).toEqual([1, 1])
    },
  },
  {
    name: 'desktop, installed while a page holds unsaved edits, restart declined',
    shell: { platform: 'desktop', updater: { version: '1.1.0' }, unsaved: true, declines: '未保存的修改' },
    result: installed,
    alerts: {
      manual: ['更新已安装，请手动重启应用。', '已更新到 1.1.0'],
      automatic: ['更新已安装，请手动重启应用。', '已更新到 1.1.0'],
    },
    after: (seen) => {
      expect(seen.confirms.at(-1)).toBe(RELAUNCH_QUESTION)
      expect([seen.installed, seen.relaunched]).toEqual([1, 0])
    },
  },
  {
    name: 'desktop, installed without relaunch',
    shell: { platform: 'desktop', updater: { version: '1.1.0' }, relaunch: false },
    result: installed,
    alerts: {
      manual: ['更新已安装，请手动重启应用。', '已更新到 1.1.0'],
      automatic: ['更新已安装，请手动重启应用。', '已更新到 1.1.0'],
    },
  },
  {
    // the family said "确定" to the automatic offer: its refusal says why as well
    name: 'desktop, the updater refuses the signature',
    shell: { platform: 'desktop', updater: { version: '1.1.0', fails: 'signature mismatch' } },
    result: {
      manual: { ok: false, message: '检查更新失败：signature mismatch' },
      automatic: { ok: false, message: '检查更新失败：signature mismatch' },
    },
    alerts: { manual: ['检查更新失败：signature mismatch'], automatic: ['检查更新失败：signature mismatch'] },
    after: (seen) => expect(seen.relaunched).toBe(0),
  },
  {
    name: 'mobile, nothing newer',
    shell: { platform: 'android', manifest: { status: 200, body: { version: '1.0.6' } } },
    result: {
      manual: { ok: true, message: '已是最新版本', updated: false },
      automatic: { ok: true, message: '已是最新版本', updated: false },
    },
    alerts: { manual: ['已是最新版本'], automatic: [] },
  },
  {
    name: 'mobile, no package address',
    shell: { platform: 'android', manifest: { status: 200, body: { version: '1.1.0', platforms: {} } } },
    result: {
      manual: { ok: false, message: '更新包未发布，请稍后再试' },
      automatic: { ok: false, message: '更新包未发布，请稍后再试' },
    },
    alerts: { manual: ['更新包未发布，请稍后再试'], automatic: ['更新包未发布，请稍后再试'] },
  },
  {
    name: 'mobile, declined',
    shell: { platform: 'android', manifest: newer, confirm: false },
    result: {
      manual: { ok: true, message: '已取消更新', updated: false },
      automatic: { ok: true, message: '已取消更新', updated: false },
    },
    alerts: { manual: ['已取消更新'], automatic: [] },
    after: (seen) => expect(seen.confirms).toEqual(['发现新版本 1.1.0（当前 1.0.6）。\n是否下载安装？']),
  },
  {
    name: 'mobile, no command invocation',
    shell: { platform: 'android', manifest: newer, invoke: false },
    result: {
      manual: { ok: false, message: '当前环境不支持自动更新' },
      automatic: { ok: false, message: '当前环境不支持自动更新' },
    },
    alerts: { manual: ['当前环境不支持自动更新'], automatic: ['当前环境不支持自动更新'] },
  },
  {
    name: 'mobile, handed to the installer',
    shell: {
      platform: 'android',
      manifest: { ...newer, body: { ...newer.body, notes: '修复提醒' } },
    },
    result: { manual: { ok: true, message: '', updated: true }, automatic: { ok: true, message: '', updated: true } },
    alerts: { manual: [], automatic: [] },
    after: (seen) => {
      expect(seen.confirms).toEqual(['发现新版本 1.1.0（当前 1.0.6）。\n更新说明：修复提醒\n是否下载安装？'])
      expect(seen.invoked).toEqual([
        ['download_ota_apk', { url: 'https://dl.example/p.apk' }],
        ['plugin:apk-installer|install', { path: '/cache/tarnoveli-update.apk' }],
      ])
    },
  },
  {
    name: 'mobile, the download is refused',
    shell: { platform: 'android', manifest: newer, invokeFails: { download_ota_apk: 'download failed: HTTP 404' } },
    result: {
      manual: { ok: false, message: '检查更新失败：download failed: HTTP 404' },
      automatic: { ok: false, message: '检查更新失败：download failed: HTTP 404' },
    },
    alerts: { manual: ['检查更新失败：download failed: HTTP 404'], automatic: [] },
    after: (seen) => expect(seen.invoked.map(([cmd]) => cmd)).toEqual(['download_ota_apk']),
  },
  {
    name: 'mobile, the manifest answers 500',
    shell: { platform: 'android', manifest: { status: 500, body: { version: '9.9.9' } } },
    result: {
      manual: { ok: false, message: '检查更新失败：更新服务器出错（HTTP 500），请稍后再试' },
      automatic: { ok: false, message: '检查更新失败：更新服务器出错（HTTP 500），请稍后再试' },
    },
    alerts: { manual: ['检查更新失败：更新服务器出错（HTTP 500），请稍后再试'], automatic: [] },
  },
  ...[
    ['404', { status: 404, body: '' }],
    ['410', { status: 410, body: '' }],
    ['an empty answer', { status: 200, body: '' }],
    ['null', { status: 200, body: null }],
  ].map(([what, manifest]): Case => ({
    name: `mobile, nothing published yet: ${String(what)}`,
    shell: { platform: 'android', manifest: manifest as { status: number; body: unknown } },
    result: {
      manual: { ok: true, message: '已是最新版本', updated: false },
      automatic: { ok: true, message: '已是最新版本', updated: false },
    },
    alerts: { manual: ['已是最新版本'], automatic: [] },
  })),
  {
    name: 'mobile, the server cannot be reached',
    shell: { platform: 'android', manifest: 'network' },
    result: {
      manual: { ok: false, message: '检查更新失败：无法连接服务器' },
      automatic: { ok: false, message: '检查更新失败：无法连接服务器' },
    },
    alerts: { manual: ['检查更新失败：无法连接服务器'], automatic: [] },
  },
  {
    name: 'mobile, the manifest is not JSON',
    shell: { platform: 'android', manifest: { status: 200, body: '<html>' } },
    result: {
      manual: { ok: false, message: '检查更新失败：更新信息无法读取' },
      automatic: { ok: false, message: '检查更新失败：更新信息无法读取' },
    },
    alerts: { manual: ['检查更新失败：更新信息无法读取'], automatic: [] },
  },
]

describe('checkForUpdate', () => {
  beforeEach(() => vi.restoreAllMocks())
  afterEach(() => {
    vi.unstubAllGlobals()
    releaseUnsaved.splice(0).forEach((release) => release())
  })

  for (const c of cases) {
    for (const mode of ['manual', 'automatic'] as const) {
      it(`${c.name} (${mode})`, async () => {
        const seen = installShell(c.shell)
        const manual = mode === 'manual'
        expect(await checkForUpdate(manual)).toEqual(c.result[mode])
        expect(seen.alerts).toEqual(c.alerts[mode])
        c.after?.(seen, manual)
      })
    }
  }

  it('asks the manifest under the API base with JSON and no authorisation', async () => {
    installShell({ platform: 'android', manifest: { status: 200, body: { version: '1.0.0' } } })
    window.__TARNOVELI_API_BASE__ = 'https://api.example/api/v1'
    expect(await fetchOtaManifest()).toEqual({ version: '1.0.0' })
    const [url, init] = vi.mocked(fetch).mock.calls[0] as [string, RequestInit]
    expect(url).toBe('https://api.example/api/v1/ota/latest?channel=stable')
    expect(init.headers).toEqual({ accept: 'application/json' })
    delete window.__TARNOVELI_API_BASE__
  })
})
