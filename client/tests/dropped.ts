// Every test runs with a listener on dropped errors (vite.config.ts `setupFiles`): a drop the test
// did not declare with expectDropped fails it, so a swallowed failure cannot hide behind a green run.
import { afterEach, beforeEach } from 'vitest'
import { listenToDrops } from '@/core/dropped'

const expected = new Set<string>()
const unexpected: string[] = []

/** Declares the drops this test provokes on purpose, by the `where` they are reported under. */
export function expectDropped(...wheres: string[]): void {
  for (const where of wheres) expected.add(where)
}

beforeEach(() => {
  expected.clear()
  unexpected.length = 0
  listenToDrops((where, error) => {
    if (!expected.has(where)) unexpected.push(`${where}: ${error instanceof Error ? error.message : String(error)}`)
  })
})

afterEach(() => {
  listenToDrops(null)
  const found = unexpected.splice(0)
  if (found.length > 0) throw new Error(`errors dropped that the test did not expect:\n${found.join('\n')}`)
})
