import { describe, expect, it, vi } from 'vitest'

const push = vi.hoisted(() => ({ pushSoon: vi.fn() }))
vi.mock('@/core/data/sync', () => ({ syncEngine: push }))

import { setNotificationPlanRebuilder, startNotificationPlanRebuildAfterPush } from '@/core/reminders/rebuild'

function deferred() {
  let settle!: { resolve: () => void }
  const promise = new Promise<void>((resolve) => (settle = { resolve }))
  return { promise, ...settle }
}

describe('the plan rebuilt after a save', () => {
  // the engine's background push answers once it has ended, whether or not it went out
  it('asks the server only once the push has ended', async () => {
    const pushing = deferred()
    push.pushSoon.mockReturnValue(pushing.promise)
    const rebuild = vi.fn(async () => {})
    setNotificationPlanRebuilder(rebuild)
    startNotificationPlanRebuildAfterPush()
    await new Promise((r) => setTimeout(r, 0))
    expect(rebuild).not.toHaveBeenCalled()
    expect(push.pushSoon).toHaveBeenCalledWith('reminders: push before the rebuild')
    pushing.resolve()
    await vi.waitFor(() => expect(rebuild).toHaveBeenCalledTimes(1))
  })
})
