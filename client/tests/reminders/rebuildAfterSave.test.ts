import { describe, expect, it, vi } from 'vitest'

const push = vi.hoisted(() => ({ pushOutbox: vi.fn() }))
vi.mock('@/core/data/sync/push', () => push)

import { setNotificationPlanRebuilder, startNotificationPlanRebuildAfterPush } from '@/core/reminders/rebuild'
import { expectDropped } from '../dropped'

function deferred() {
  let settle!: { resolve: () => void; reject: (e: Error) => void }
  const promise = new Promise<void>((resolve, reject) => (settle = { resolve, reject }))
  return { promise, ...settle }
}

describe('the plan rebuilt after a save', () => {
  it.each<[string, (d: ReturnType<typeof deferred>) => void, string?]>([
    ['pushed', (d) => d.resolve()],
    ['offline', (d) => d.reject(new Error('offline')), 'reminders: push before the rebuild'],
  ])('asks the server only once the push has ended (%s)', async (_, end, dropped) => {
    if (dropped) expectDropped(dropped)
    const pushing = deferred()
    push.pushOutbox.mockReturnValue(pushing.promise)
    const rebuild = vi.fn(async () => {})
    setNotificationPlanRebuilder(rebuild)
    startNotificationPlanRebuildAfterPush()
    await new Promise((r) => setTimeout(r, 0))
    expect(rebuild).not.toHaveBeenCalled()
    end(pushing)
    await vi.waitFor(() => expect(rebuild).toHaveBeenCalledTimes(1))
  })
})
