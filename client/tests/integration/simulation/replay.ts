// Replaying a history on a fresh server and account, and cutting a failing one down to a shortest
// history that still fails.
import type { RealServer } from '../realServer'
import { reconnectAll, resetNetwork } from './network'
import { historyOf, runStep, type Step } from './steps'
import { deviceRows, invariants, serverRows, type Synced } from './invariants'
import { CHILDREN, DEVICES, openFamily, type Family } from './world'

/** Every device back online and synced until nothing moves. */
async function syncEveryone(family: Family): Promise<void> {
  reconnectAll()
  // what the devices still had under way (a background push that met a server killed a moment ago)
  // ends first, so that the rounds meet the server as it is now
  for (const device of family.devices) await device.stopLoop()
  for (let round = 0; round < 3; round++) {
    for (const [d, device] of family.devices.entries()) {
      device.use()
      await device.pushOnce()
      await device.syncTurn()
      // what the server refused for good is given up on the account page
      if (round === 0 && family.toDiscard.has(d)) for (const op of await device.sync.syncEngine.refused()) await device.sync.syncEngine.discard(op.key)
    }
  }
}

/** The first broken invariant of the family's data after everyone synced, or null. */
async function brokenInvariant(family: Family): Promise<string | null> {
  await syncEveryone(family)
  const synced: Synced = { family, server: await serverRows(family.devices[0]!), devices: [] }
  for (const device of family.devices) synced.devices.push(await deviceRows(device))
  for (const invariant of invariants) {
    const broken = await invariant.broken(synced)
    if (broken) return `${invariant.name}: ${broken}`
  }
  return null
}

/** Starts a server of its own (fresh data) for one replay; the sign-in limits per address start afresh with it. */
export type ServerFactory = () => Promise<RealServer>

/** Replays a history on a fresh server and account; answers what broke, or null. */
export async function replay(newServer: ServerFactory, tag: string, steps: readonly Step[]): Promise<string | null> {
  const server = await newServer()
  window.__TARNOVELI_API_BASE__ = server.apiBase
  const family = await openFamily(server, tag)
  try {
    for (const step of steps) await runStep(family, step)
    return await brokenInvariant(family)
  } finally {
    for (const device of family.devices) await device.stopLoop()
    resetNetwork()
    await server.stop()
  }
}

export interface Outcome {
  seed: number
  broken: string | null
  /** The shortest history found that still breaks (only when broken). */
  history?: Step[]
}

/** Runs one seed; a failing one is cut down, one step at a time, to a history that still fails. */
export async function simulate(newServer: ServerFactory, seed: number, length: number, maxReplays = 40): Promise<Outcome> {
  const steps = historyOf(seed, length, DEVICES, CHILDREN.length)
  const broken = await replay(newServer, `s${seed}`, steps)
  if (!broken) return { seed, broken: null }
  let shortest = steps
  let replays = 0
  for (let i = shortest.length - 1; i >= 0 && replays < maxReplays; i--) {
    const candidate = [...shortest.slice(0, i), ...shortest.slice(i + 1)]
    replays++
    if (await replay(newServer, `s${seed}cut`, candidate)) shortest = candidate
  }
  return { seed, broken, history: shortest }
}

export const describeOutcome = (outcome: Outcome) =>
  outcome.broken === null
    ? `seed ${outcome.seed}: the family's data is whole`
    : `seed ${outcome.seed} breaks: ${outcome.broken}\nshortest failing history (${outcome.history!.length} steps):\n${outcome.history!.map((s) => `  ${JSON.stringify(s)}`).join('\n')}`
