// The simulated network between the devices and the real server: each request is known by the bearer
// token of the device that sent it, and a step may cut a device off, or let one of its requests reach
// the server and then take the answer away (the server killed, the answer held back).
import { deviceOfToken } from './world'

export interface HeldRequest {
  /** The device whose request this is. */
  device: number
  path: string
}

/**
 * Decides what becomes of one request that reached the server: `pass` hands the answer on, and an
 * interceptor may instead wait for something before it does, or throw (the answer never arrives).
 */
export type Interceptor = (request: HeldRequest, send: () => Promise<Response>) => Promise<Response> | null

let realFetch: typeof fetch | null = null
const offline = new Set<number>()
const interceptors = new Set<Interceptor>()

/** Cuts a device off from the server, or puts it back. */
export function setOffline(device: number, cut: boolean): void {
  if (cut) offline.add(device)
  else offline.delete(device)
}

export const isOffline = (device: number) => offline.has(device)

/** Every device back online. */
export function reconnectAll(): void {
  offline.clear()
}

/** Adds an interceptor until the answered function is called. */
export function intercept(interceptor: Interceptor): () => void {
  interceptors.add(interceptor)
  return () => interceptors.delete(interceptor)
}

/** Leaves the network as it was before a replay. */
export function resetNetwork(): void {
  offline.clear()
  interceptors.clear()
}

export function installNetwork(): void {
  if (realFetch) return
  realFetch = globalThis.fetch
  const real = realFetch
  globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const auth = (init?.headers as Record<string, string> | undefined)?.Authorization ?? ''
    const device = deviceOfToken.get(auth.replace(/^Bearer /, ''))
    if (device !== undefined && offline.has(device)) throw new TypeError('Failed to fetch')
    const request: HeldRequest | null = device === undefined ? null : { device, path: new URL(String(input)).pathname.replace(/^.*\/api\/v1/, '') }
    if (request) {
      for (const interceptor of interceptors) {
        const answer = interceptor(request, () => real(input, init))
        if (answer) return answer
      }
    }
    return real(input, init)
  }
}
