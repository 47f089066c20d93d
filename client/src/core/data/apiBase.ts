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

/** The address as the server-box toggle shows it: without the scheme and the API path. */
export function shownServerAddress(base: string): string {
  return base.replace(/^https?:\/\//, '').replace(/\/api\/v1$/, '')
}
