import { shellApi } from '@/core/shell/shellApi'
import { readApiBaseOverride, setApiBaseGlobal, shellInvoke, startupApiBase } from './apiBase'

/** Inside the shell, sets the API base before any request; in a browser resolves at once. Never rejects. */
export async function bootApiBase(): Promise<void> {
  try {
    const invoke = shellInvoke(shellApi())
    const base = await startupApiBase(invoke, invoke ? readApiBaseOverride() : '')
    if (base !== null) setApiBaseGlobal(base)
  } catch {
    // Requests then use the relative base of the page's own origin.
  }
}
