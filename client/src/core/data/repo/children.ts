// Children of the family.
import { toNumber } from '../../dates'
import { getLocal, listLocal, newId, removeLocal, upsertLocal } from '../store'
import { writeLocal } from './writeLocal'

export interface ChildRow {
  id: string
  name: string
  sort_no: number
  color: string | null
  birth_year: number | null
  grade: string | null
  gender: string | null
  salutation_preference: string
  custom_salutation: string | null
  status: string
  [field: string]: unknown
}

export const childDefaults = {
  sort_no: 0,
  color: null,
  birth_year: null,
  grade: null,
  gender: null,
  salutation_preference: 'auto',
  custom_salutation: null,
  status: 'active',
} as const

/** Numeric key first, then the text in the web view's own collation. */
export function bySortNoThenName(a: { sort_no?: unknown; name?: unknown }, b: { sort_no?: unknown; name?: unknown }): number {
  return toNumber(a.sort_no) - toNumber(b.sort_no) || String(a.name ?? '').localeCompare(String(b.name ?? ''))
}

export async function listChildren(): Promise<ChildRow[]> {
  const rows = await listLocal<Record<string, unknown>>('child', (row) => row.status !== 'deleted')
  return rows.map((row) => ({ ...childDefaults, ...row }) as ChildRow).sort(bySortNoThenName)
}

export function createChild(fields: Record<string, unknown>): Promise<ChildRow> {
  return writeLocal(async () => {
    const row = { id: newId(), ...childDefaults, ...fields } as ChildRow
    await upsertLocal('child', row, { op: 'create' })
    return row
  })
}

export function updateChild(id: string, patch: Record<string, unknown>): Promise<ChildRow> {
  return writeLocal(async () => {
    const live = await getLocal('child', id)
    const row = { ...childDefaults, ...(live ?? { id }), ...patch, id } as ChildRow
    await upsertLocal('child', row, { op: 'update' })
    return row
  })
}

/** Removes the child only: its plans, lessons, points and promises stay. */
export function deleteChild(id: string): Promise<void> {
  return writeLocal(() => removeLocal('child', id))
}
