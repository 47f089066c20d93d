// @vitest-environment jsdom
// The simulation's cases of the sync engine, each as a short history on both databases, and faults
// planted in the web UI (in this test only, by standing in for one of its modules) to show that the
// simulation finds each: a push answer that marks a row clean over a newer change a tab pulled, a
// restore that pushes once and drops the rest, refused changes nobody can see or give up, and a tab
// that writes for whichever user another tab signed in.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { postgresAvailable, serverAvailable, startPgCluster, startRealServer } from './realServer'
import { replay } from './simulation/replay'
import { expectDropped } from '../dropped'
import type { Step } from './simulation/steps'

vi.setConfig({ hookTimeout: 180_000, testTimeout: 300_000 })

const cases: { name: string; history: Step[] }[] = [
  {
    name: 'a push answer held past a pull of another tab',
    history: [
      { kind: 'heldAnswer', device: 0, child: 0, other: 1 },
      { kind: 'sync', device: 2 },
    ],
  },
  {
    name: 'restores with more than one push of changes pending, and with the push refused',
    history: [
      { kind: 'restore', device: 1, pending: 210, refused: false },
      { kind: 'restore', device: 2, pending: 3, refused: true },
      { kind: 'tick', device: 2, child: 0, slot: 1 },
    ],
  },
  {
    name: 'rows the server refuses, given up at once or once everyone synced',
    history: [
      { kind: 'refused', device: 0, child: 0, discard: true },
      { kind: 'refused', device: 1, child: 1, discard: false },
    ],
  },
  {
    name: 'another tab signs in another family, or signs out, while this tab has changes pending',
    history: [
      { kind: 'otherTab', device: 0, child: 0, signsIn: true },
      { kind: 'otherTab', device: 1, child: 1, signsIn: false },
      { kind: 'otherTab', device: 0, child: 1, signsIn: true },
      { kind: 'tick', device: 0, child: 0, slot: 1 },
    ],
  },
  {
    name: 'sign-outs while a download is under way, in this tab or another',
    history: [
      { kind: 'signOutMidDownload', device: 0, otherTab: false },
      { kind: 'signOutMidDownload', device: 1, otherTab: true },
      { kind: 'tick', device: 1, child: 0, slot: 2 },
    ],
  },
]

type Engine = import('@/core/data/sync').SyncEngine
type Module = Record<string, unknown>

/** The engine module with `change` made to every engine it creates. */
const engineWith =
  (change: (engine: Engine) => Partial<Engine>) =>
  (real: Module): Module => ({
    ...real,
    createSyncEngine: (deps: never): Engine => {
      const engine = (real.createSyncEngine as (deps: never) => Engine)(deps)
      return { ...engine, ...change(engine) }
    },
  })

const plants: { fault: string; history: Step[]; module: string; plant: (real: Module) => Module; finds: RegExp }[] = [
  {
    fault: 'a late push answer keeps the older row (the cursor is never lowered)',
    history: cases[0]!.history,
    module: '@/core/data/sync/cursor',
    plant: (real) => ({ ...real, lowerCursorIn: async () => {} }),
    finds: /every device holds exactly the server rows/,
  },
  {
    fault: 'a restore pushes one batch, swallows a refusal, and drops the rest',
    history: cases[1]!.history,
    module: '@/core/data/sync/engine',
    // one push before the restore, as it once was; the restored rows still go out whole
    plant: engineWith((engine) => {
      let first = true
      return {
        async flush() {
          if (!first) return engine.flush()
          first = false
          await engine.pushSoon('planted: one push')
          return { pushed: 0, conflicts: 0 }
        },
      }
    }),
    finds: /no change a device made is lost/,
  },
  {
    fault: 'a tab writes for whichever user another tab signed in',
    history: cases[3]!.history,
    module: '@/core/data/session',
    // the page's user follows the shared storage, as it did before a page owned its session
    plant: (real) => ({
      ...real,
      session: new Proxy(real.session as object, {
        get(target, key) {
          if (key === 'displaced') return false
          if (key === 'user') return JSON.parse(localStorage.getItem('tarnoveli_user') ?? 'null')
          return Reflect.get(target, key)
        },
      }),
    }),
    finds: /no row of one account is in another's/,
  },
  {
    fault: 'refused changes are shown nowhere, so nobody can give them up',
    history: cases[2]!.history,
    module: '@/core/data/sync/engine',
    plant: engineWith(() => ({ refused: async () => [] })),
    finds: /nothing is left in an outbox|every device holds exactly the server rows/,
  },
]

const backends = [{ name: 'SQLite', postgres: false }, ...(postgresAvailable ? [{ name: 'PostgreSQL', postgres: true }] : [])]

describe.skipIf(!serverAvailable).each(backends)('the engine cases through the real server on $name', ({ postgres }) => {
  let cluster: Awaited<ReturnType<typeof startPgCluster>> | null = null
  beforeAll(async () => {
    cluster = postgres ? await startPgCluster() : null
  })
  afterAll(() => cluster?.stop())
  const newServer = async () => startRealServer(cluster ? await cluster.newDatabase() : undefined, ['--pushes-per-minute', '0'])

  it.each(cases)('$name: after everyone synced, the data is whole', async ({ name, history }) => {
    expect(await replay(newServer, `case${cases.findIndex((c) => c.name === name)}`, history)).toBeNull()
  })

  it.skipIf(postgres).each(plants)('finds the planted fault: $fault', async ({ history, module, plant, finds }) => {
    // the planted push of the restore reports its refusal as a drop
    expectDropped('planted: one push')
    vi.doMock(module, async (importOriginal) => plant(await importOriginal()))
    try {
      expect(await replay(newServer, 'planted', history)).toMatch(finds)
    } finally {
      vi.doUnmock(module)
    }
  })
})
