// The one home of the API base: where requests go (the page's global, the build's setting, else the
// page's own origin), how the shell's web UI finds it at start, and the server address the user may
// choose on the sign-in page.
import { reportDropped } from '@/core/dropped'
import { shellApi, type ShellApi } from '@/core/shell/shellApi'
import { readStored, removeStored, writeStored } from './storage'

const API_PATH = '/api/v1'

export function getApiBase(): string {
  const fromPage = typeof window !== 'undefined' ? window.__TARNOVELI_API_BASE__ : undefined
  if (typeof fromPage === 'string' && fromPage.length > 0) return fromPage
  const fromBuild = (import.meta.env as Record<string, string | undefined>).VITE_API_BASE
  if (fromBuild) return fromBuild
  return API_PATH
}

/** The built-in API base, the same default the shell holds; a setting of the build. */
export const DEFAULT_API_BASE: string = import.meta.env.VITE_DEFAULT_API_BASE ?? ''

/** The storage key of the server address the user chose on the sign-in page. */
export const API_BASE_OVERRIDE_KEY = 'tv_api_base_override'

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>

/** The shell's API base: its `get_api_base` answer (object or plain text), else the built-in default. */
export async function askShellApiBase(invoke: Invoke, defaultBase = DEFAULT_API_BASE): Promise<string> {
  try {
    const answer = await invoke('get_api_base')
    const base = answer !== null && typeof answer === 'object' ? (answer as { api_base?: unknown }).api_base : answer
    if (typeof base === 'string' && base !== '') return base
  } catch (error) {
    // A shell that cannot answer still leaves the built-in default.
    reportDropped('api base: the shell', error)
  }
  return defaultBase
}

export function readApiBaseOverride(): string {
  return readStored(API_BASE_OVERRIDE_KEY) ?? ''
}

/** Stores the user's server address; null forgets it. A refused write still leaves the page's global. */
export function writeApiBaseOverride(base: string | null): void {
  if (base === null) removeStored(API_BASE_OVERRIDE_KEY)
  else writeStored(API_BASE_OVERRIDE_KEY, base)
}

/**
 * The API base the shell's web UI starts with: the user's stored choice, else the shell's answer.
 * Answers null in a browser (no command invocation), where requests stay on the page's own origin.
 */
export async function startupApiBase(invoke: Invoke | null, override: string, defaultBase = DEFAULT_API_BASE) {
  if (!invoke) return null
  if (override) return override
  return askShellApiBase(invoke, defaultBase)
}

export function setApiBaseGlobal(base: string): void {
  window.__TARNOVELI_API_BASE__ = base
}

/** The shell's command invocation, when the shell offers one. */
export function shellInvoke(shell: ShellApi | null): Invoke | null {
  const invoke = shell?.core?.invoke
  return typeof invoke === 'function' ? (cmd, args) => invoke(cmd, args) : null
}

/** Inside the shell, sets the API base before any request; in a browser resolves at once. Never rejects. */
export async function bootApiBase(): Promise<void> {
  try {
    const invoke = shellInvoke(shellApi())
    const base = await startupApiBase(invoke, invoke ? readApiBaseOverride() : '')
    if (base !== null) setApiBaseGlobal(base)
  } catch (error) {
    // Requests then use the relative base of the page's own origin.
    reportDropped('api base: start-up', error)
  }
}

/**
 * The API base to store for what the user typed in the server box; null means "use the default".
 * Trailing slashes go, and the API path is appended unless it is already there.
 */
export function normalizeServerAddress(input: string): string | null {
  const text = input.trim().replace(/\/+$/, '')
  if (!text) return null
  return text.endsWith(API_PATH) ? text : text + API_PATH
}

/** What the server box makes of a typed address: the API base to store (null: the default), or why not. */
export type ServerAddress = { base: string | null; unencrypted: boolean } | { refused: string }

const ADDRESS_EXAMPLE = '服务器地址无效，请填写如 https://主机:端口 的地址'

/**
 * Reads a typed server address as the family means it. Without a scheme a home-network host is
 * reached over http (a server on the family's own network rarely has a certificate) and any other
 * over https; plain http to a host beyond the home network is kept but marked as unencrypted.
 */
export function readServerAddress(input: string): ServerAddress {
  let text = input.trim()
  if (normalizeServerAddress(text) === null) return { base: null, unencrypted: false }
  if (!text.includes('://')) text = `${isHomeNetworkHost(hostOf(text)) ? 'http' : 'https'}://${text}`
  let url: URL
  try {
    url = new URL(text)
  } catch {
    // not a drop: the family is told the address is not one
    return { refused: ADDRESS_EXAMPLE }
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return { refused: '服务器地址需以 http:// 或 https:// 开头' }
  // a request to such a base could not be sent, or would lose its path
  if (!url.hostname || url.username || url.password || url.search || url.hash || /\s/.test(text)) return { refused: ADDRESS_EXAMPLE }
  return { base: normalizeServerAddress(text), unencrypted: url.protocol === 'http:' && !isHomeNetworkHost(url.hostname) }
}

/** The host of an address typed without a scheme: up to the path, without the port. */
function hostOf(text: string): string {
  const authority = text.split('/')[0] ?? ''
  if (authority.startsWith('[')) return authority.slice(0, authority.indexOf(']') + 1)
  return authority.replace(/:\d*$/, '')
}

/** This machine, or an address of the home network: loopback, the private and link-local ranges, .local names. */
export function isHomeNetworkHost(host: string): boolean {
  const name = host.toLowerCase().replace(/^\[|\]$/g, '')
  if (name === 'localhost' || name.endsWith('.localhost') || name.endsWith('.local')) return true
  const v4 = /^(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}$/.exec(name)
  if (v4) {
    const [a, b] = [Number(v4[1]), Number(v4[2])]
    return a === 127 || a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254)
  }
  return name === '::1' || /^f[cd][0-9a-f]{2}:/.test(name) || /^fe[89ab][0-9a-f]:/.test(name)
}

/** The address as the server-box toggle shows it: without the scheme and the API path. */
export function shownServerAddress(base: string): string {
  return base.replace(/^https?:\/\//, '').replace(/\/api\/v1$/, '')
}
