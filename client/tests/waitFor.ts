// Waits on a condition under a ceiling that holds on a loaded machine. The check runs again every few
// milliseconds and the wait ends as soon as it passes, so the ceiling costs a passing test nothing;
// vi.waitFor's own one second is too short when other builds share the processor.
import { vi } from 'vitest'

export const WAIT_CEILING_MS = 20_000

export const waitFor = <T>(check: () => T | Promise<T>) => vi.waitFor(check, { timeout: WAIT_CEILING_MS })
