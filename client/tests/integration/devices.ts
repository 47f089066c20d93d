// Simulated devices: each has its own local database, its own browser storage and its own copy of the
// web UI's modules (module state is per page), all in one test process.
import { AsyncLocalStorage } from 'node:async_hooks'
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { vi } from 'vitest'
import type { RealServer } from './realServer'
import { expectDropped } from '../dropped'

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

// Each device's browser storage follows the work the device started: a push of a device that runs in
// the background while the test drives another device still reads its own tokens, as it would on a
// device of its own. Work started outside any device's use sees the device used last.
const storageOfWork = new AsyncLocalStorage<Storage>()
let usedLast: Storage = new MemoryStorage()
const storageOfActiveDevice = new Proxy({} as Storage, {
  get(_, name) {
    const active = storageOfWork.getStore() ?? usedLast
    const value = Reflect.get(active, name)
    return typeof value === 'function' ? value.bind(active) : value
  },
})
vi.stubGlobal('localStorage', storageOfActiveDevice)

/** The web UI's modules of one page over a device's own database and browser storage. */
async function openPage(factory: IDBFactory) {
  vi.resetModules()
  globalThis.indexedDB = factory
  const store = await import('@/core/data/store')
  const sync = await import('@/core/data/sync')
  const repo = await import('@/core/data/repo')
  const { session } = await import('@/core/data/session')
  const { api } = await import('@/core/data/api')
  const backup = await import('@/core/backup/backupFile')
  // The database is opened now, so this page keeps its device's factory.
  await store.ensureLocalDb()
  return { store, sync, repo, session, api, backup }
}

export type Page = Awaited<ReturnType<typeof openPage>>

export async function createDevice(name: string) {
  const storage = new MemoryStorage()
  usedLast = storage
  storageOfWork.enterWith(storage)
  const factory = new IDBFactory()
  let tab: Page | null = null
  // the first page as it is now (a restart replaces its modules)
  const pageOf = (): Page => device
  const device = {
    name,
    ...(await openPage(factory)),
    /**
     * A second page (tab) of the same browser profile: its own modules and sync engine over this
     * device's database and browser storage, opened on first use.
     */
    async tab(): Promise<Page> {
      device.use()
      tab ??= await openPage(factory)
      return tab
    },
    /** Makes this device the one whose browser storage the page sees. */
    use() {
      usedLast = storage
      storageOfWork.enterWith(storage)
      return device
    },
    /**
     * The page ends without warning (its database connection closed, so nothing it still runs is
     * stored) and a new page opens the same database and browser storage.
     */
    async restart() {
      // the page that ended still runs its background pushes, and their database is closed
      expectDropped('repo: push after a write')
      ;(await device.store.ensureLocalDb())?.close()
      device.use()
      Object.assign(device, await openPage(factory))
    },
    /** Opens a new account through the code the server mails, signed in on this device (or its page `on`). */
    async register(server: RealServer, username: string, password: string, email = `${username}@example.org`, on?: Page) {
      device.use()
      const page = on ?? pageOf()
      await page.api.post('/auth/email-code', { purpose: 'register', email })
      const result = await page.api.post<{ access_token: string; refresh_token: string; user: { id: string } }>('/auth/register', {
        username,
        password,
        email,
        phone: '13800138000',
        email_code: server.latestCode(email),
        parent_pin: '2580',
        device_id: device.repo.ensureDeviceId(),
        device_name: `vitest ${name}`,
      })
      page.session.save(result.access_token, result.refresh_token, result.user)
      return result.user
    },
    async signIn(identifier: string, password: string, on?: Page) {
      device.use()
      const page = on ?? pageOf()
      const result = await page.api.post<{ access_token: string; refresh_token: string; user: { id: string } }>('/auth/login', {
        identifier,
        password,
        device_id: device.repo.ensureDeviceId(),
        device_name: `vitest ${name}`,
      })
      page.session.save(result.access_token, result.refresh_token, result.user)
      return result.user
    },
    /** Pushes everything pending, as the actions that need the server to know this device's changes do. */
    async flush() {
      device.use()
      await device.sync.syncEngine.flush()
    },
    /** One push of what is pending (one batch), as a write's background push sends it. */
    async pushOnce() {
      device.use()
      await device.sync.syncEngine.push()
    },
    /** Stops the sync loop of the page (and of its second tab) and waits for the sync work under way. */
    async stopLoop() {
      device.use()
      await device.sync.syncEngine.stopAndWait()
      await tab?.sync.syncEngine.stopAndWait()
    },
    /** Downloads the family's data again, as a page does after the server wrote into it. */
    async downloadAgain() {
      device.use()
      await device.sync.syncEngine.download()
    },
    /** One sync turn, then the status it left. */
    async syncTurn() {
      device.use()
      await device.sync.syncEngine.turn()
      return device.store.getSyncStatus()
    },
  }
  return device
}

export type Device = Awaited<ReturnType<typeof createDevice>>
