// @vitest-environment jsdom
// The seeded multi-device simulation (simulation/) on a fixed set of seeds, against the real server
// on SQLite and on PostgreSQL. `scripts/simulate` runs any number of seeds for longer.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { postgresAvailable, serverAvailable, startPgCluster, startRealServer } from './realServer'
import { describeOutcome, simulate } from './simulation/index'

const seeds = (process.env.SIM_SEEDS ?? '1,2,3,4,5,6').split(',').map(Number)
const length = Number(process.env.SIM_STEPS ?? 40)
// A seed of 40 steps takes a few seconds: the ceiling is there so that a stalled replay fails on its
// own rather than holding the whole suite.
vi.setConfig({ hookTimeout: 180_000, testTimeout: Math.max(120_000, length * 3_000) })
const backends = [
  { name: 'SQLite', postgres: false },
  ...(postgresAvailable && process.env.SIM_SQLITE_ONLY !== '1' ? [{ name: 'PostgreSQL', postgres: true }] : []),
]

describe.skipIf(!serverAvailable).each(backends)('a family on three devices through the real server on $name', ({ postgres }) => {
  let cluster: Awaited<ReturnType<typeof startPgCluster>> | null = null

  beforeAll(async () => {
    cluster = postgres ? await startPgCluster() : null
  })

  afterAll(() => cluster?.stop())

  // every replay gets a server and a database of its own; the family pushes and plans far faster
  // than people do
  const newServer = async () => startRealServer(cluster ? await cluster.newDatabase() : undefined, ['--pushes-per-minute', '0', '--ai-daily-runs', '1000'])

  it.each(seeds)('seed %i: after everyone synced, the data is whole and counted once', async (seed) => {
    const outcome = await simulate(newServer, seed, length, Number(process.env.SIM_MAX_CUTS ?? 40))
    if (outcome.broken) console.error(describeOutcome(outcome))
    expect(outcome.broken, describeOutcome(outcome)).toBeNull()
  })
})
