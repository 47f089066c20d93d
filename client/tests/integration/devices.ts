// Simulated devices: each has its own local database, its own browser storage and its own copy of the
// web UI's modules (module state is per page), all in one test process.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { vi } from 'vitest'

class MemoryStorage implements Storage {
  private items = new Map<string, string>()
  get length() {
    return this.items.size
  }
  clear() {
    this.items.clear()
  }
  getItem(key: string) {
    return this.items.get(key) ?? null
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null
  }
  removeItem(key: string) {
    this.items.delete(key)
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value))
  }
}

let active: Storage = new MemoryStorage()
const storageOfActiveDevice = new Proxy({} as Storage, {
  get(_, name) {
    const value = Reflect.get(active, name)
    return typeof value === 'function' ? value.bind(active) : value
  },
})
vi.stubGlobal('localStorage', storageOfActiveDevice)

export async function createDevice(name: string) {
  const storage = new MemoryStorage()
  active = storage
  vi.resetModules()
  globalThis.indexedDB = new IDBFactory()
  const store = await import('@/core/store')
  const sync = await import('@/core/sync')
  const repo = await import('@/core/repo')
  const { session } = await import('@/core/session')
  const { api } = await import('@/core/api')
  // The database is opened now, so this device keeps its own factory.
  await store.ensureLocalDb()
  const device = {
    name,
    store,
    sync,
    repo,
    session,
    api,
    /** Makes this device the one whose browser storage the page sees. */
    use() {
      active = storage
      return device
    },
    async signIn(identifier: string, password: string) {
      device.use()
      const result = await api.post<{ access_token: string; refresh_token: string; user: { id: string } }>('/auth/login', {
        identifier,
        password,
        device_id: repo.ensureDeviceId(),
        device_name: `vitest ${name}`,
      })
      session.save(result.access_token, result.refresh_token, result.user)
      return result.user
    },
    /** Waits until the background push of the last write (and any other) has answered. */
    async flush() {
      device.use()
      await sync.pushOutbox()
    },
    /** One sync turn, then the status it left. */
    async syncTurn() {
      device.use()
      await sync.syncOnce()
      return store.getSyncStatus()
    },
  }
  return device
}

export type Device = Awaited<ReturnType<typeof createDevice>>
