// The shell injects two globals before any page script runs: the internals object (whose presence is
// the one test of "inside the shell") and the typed script API the web UI calls.

export type Unlisten = () => void

export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}

export interface ShellApi {
  core: { invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> }
  event: { listen<T = unknown>(name: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> }
  window: {
    innerSize(): Promise<{ width: number; height: number }>
    scaleFactor(): Promise<number>
    onResized(handler: (size: { width: number; height: number }) => void): Promise<Unlisten>
  }
  webview: { setZoom(factor: number): Promise<void> }
  app: { getVersion(): Promise<string> }
  opener: { openUrl(url: string): Promise<void> }
  process: { relaunch(): Promise<void> }
  updater: { check(): Promise<unknown> }
  notification: Record<string, (...args: never[]) => Promise<unknown>>
}

export interface ShellInternals {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>
}

declare global {
  interface Window {
    __TARNOVELI_INTERNALS__?: ShellInternals
    __TARNOVELI__?: ShellApi
    __TARNOVELI_API_BASE__?: string
  }
}

export function inShell(): boolean {
  return typeof window !== 'undefined' && window.__TARNOVELI_INTERNALS__ != null
}

export function shellApi(): ShellApi | null {
  if (!inShell()) return null
  return window.__TARNOVELI__ ?? null
}
