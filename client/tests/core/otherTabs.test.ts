// @vitest-environment jsdom
// Two tabs of one browser share the tokens and the local store. A page whose user another tab
// replaced writes nothing and sends nothing for its old user, and hears of the change at once.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { beforeEach, describe, expect, it, vi } from 'vitest'

async function page() {
  vi.resetModules()
  const store = await import('@/core/data/store')
  const session = await import('@/core/data/session')
  const repo = await import('@/core/data/repo')
  const { apiRequest } = await import('@/core/data/api')
  return { store, session, repo, apiRequest }
}

/** What the other tab's sign-in leaves for every tab: its user, its tokens, the store bound to it. */
async function otherTabSignsIn(store: Awaited<ReturnType<typeof page>>['store'], user: string) {
  localStorage.setItem('tarnoveli_user', JSON.stringify({ id: user }))
  localStorage.setItem('tarnoveli_access_token', `access-${user}`)
  localStorage.setItem('tarnoveli_refresh_token', `refresh-${user}`)
  await store.bindUser(user)
}

beforeEach(() => {
  localStorage.clear()
  globalThis.indexedDB = new IDBFactory()
})

describe('a page whose user another tab replaced', () => {
  it.each([
    ['signs in another user', 'B'],
    ['signs out', null],
  ])('writes nothing, sends nothing and is told at once when the other tab %s', async (_, other) => {
    const tab = await page()
    const fetch = vi.fn(async () => new Response('{"code":0,"data":{}}', { headers: { 'Content-Type': 'application/json' } }))
    vi.stubGlobal('fetch', fetch)
    tab.session.session.save('access-A', 'refresh-A', { id: 'A' })
    await tab.store.initDevice()
    await tab.store.bindUser('A')
    await tab.repo.createChild({ name: 'A家宝贝' })
    const displaced = vi.fn()
    const gone = vi.fn()
    tab.session.onSessionDisplaced(displaced)
    tab.session.onSessionGone(gone)
    tab.session.watchOtherTabs()

    if (other) await otherTabSignsIn(tab.store, other)
    else for (const key of ['tarnoveli_user', 'tarnoveli_access_token', 'tarnoveli_refresh_token']) localStorage.removeItem(key)
    const outboxBefore = await tab.store.readOutbox()
    fetch.mockClear()

    await expect(tab.repo.createChild({ name: '第一个标签页的孩子' })).rejects.toMatchObject({ code: 40900 })
    await expect(tab.apiRequest('POST', '/sync/push', { operations: [] })).rejects.toMatchObject({ code: 40900 })
    expect(fetch).not.toHaveBeenCalled()
    expect(await tab.store.readOutbox()).toEqual(outboxBefore)

    window.dispatchEvent(new StorageEvent('storage', { key: 'tarnoveli_user' }))
    expect(displaced).toHaveBeenCalledTimes(1)
    expect(gone).toHaveBeenCalledTimes(1)
  })

  it('whose store another tab bound to someone else refuses a write even before it hears of it', async () => {
    const tab = await page()
    tab.session.session.save('access-A', 'refresh-A', { id: 'A' })
    await tab.store.initDevice()
    await tab.store.bindUser('B')
    await expect(tab.repo.createChild({ name: '小米' })).rejects.toMatchObject({ code: 40900 })
    expect(await tab.store.readOutbox()).toEqual([])
  })

  it('goes on as before when the other tab signs the same user in again', async () => {
    const tab = await page()
    tab.session.session.save('access-A', 'refresh-A', { id: 'A' })
    await tab.store.initDevice()
    await tab.store.bindUser('A')
    const displaced = vi.fn()
    tab.session.onSessionDisplaced(displaced)
    tab.session.watchOtherTabs()
    await otherTabSignsIn(tab.store, 'A')
    window.dispatchEvent(new StorageEvent('storage', { key: 'tarnoveli_access_token' }))
    await tab.repo.createChild({ name: '小米' })
    expect(displaced).not.toHaveBeenCalled()
    expect((await tab.store.readOutbox()).map((e) => e.op.entity_type)).toEqual(['child'])
  })
})
