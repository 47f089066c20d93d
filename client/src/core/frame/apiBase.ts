import type { ShellApi } from '@/core/shell/shellApi'
import { readStored, removeStored, writeStored } from '@/core/storage'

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
  } catch {
    // A shell that cannot answer still leaves the built-in default.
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
