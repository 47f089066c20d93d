// The user's preferences: one synchronised row keyed by the signed-in user's id.
import { session } from '../session'
import { mostOf, wholeRange } from '@/core/formLimits'
import { applyLocalChanges, getLocal } from '../store'
import { writeLocal } from './writeLocal'

export interface Prefs {
  theme_id: string
  color_mode: string
  day_start: string
  day_end: string
  remind_lead_minutes: number
  remind_leads_minutes: number[]
  sound_enabled: boolean
  push_enabled: boolean
  crown_target_rate: number
  crown_day_points: number
  crown_week_points: number
  crown_month_points: number
  [field: string]: unknown
}

export const prefDefaults: Readonly<Prefs> = {
  theme_id: 'morning',
  color_mode: 'light',
  day_start: '06:00',
  day_end: '22:00',
  remind_lead_minutes: 15,
  remind_leads_minutes: [10, 5, 0],
  sound_enabled: false,
  push_enabled: false,
  crown_target_rate: 80,
  crown_day_points: 5,
  crown_week_points: 5,
  crown_month_points: 5,
}

export const MAX_LEADS = mostOf('user_pref.remind_leads_minutes')
const LEAD = wholeRange('user_pref.remind_lead_minutes')

/** A lead as the settings keep it: whole minutes from 0 to 120, anything but a number 0. */
export function wholeLead(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(LEAD.max, Math.max(LEAD.min, Math.round(value))) : 0
}

/** The leads of a list as the settings keep them: the first five, each whole. */
export function wholeLeads(list: readonly unknown[]): number[] {
  return list.slice(0, MAX_LEADS).map(wholeLead)
}

/**
 * The leads a preference row asks for: one to five whole minutes from 0 to 120. Every page that
 * shows a lead reads it here, so Today, the schedule and the settings say the same.
 */
export function reminderLeads(prefs: { remind_leads_minutes?: unknown; remind_lead_minutes?: unknown }): number[] {
  const list = Array.isArray(prefs.remind_leads_minutes) ? prefs.remind_leads_minutes : [prefs.remind_lead_minutes]
  return wholeLeads(list.length === 0 ? prefDefaults.remind_leads_minutes : list)
}

export function prefRowId(): string {
  const id = session.user?.id
  return id == null || id === '' ? 'local' : String(id)
}

function freshDefaults(): Prefs {
  return { ...prefDefaults, remind_leads_minutes: [...prefDefaults.remind_leads_minutes] }
}

export async function getPrefs(): Promise<Prefs> {
  const row = await getLocal('user_pref', prefRowId())
  return { ...freshDefaults(), ...row }
}

export function putPrefs(patch: Partial<Prefs>): Promise<Prefs> {
  const aligned: Partial<Prefs> = { ...patch }
  const leads = aligned.remind_leads_minutes
  if (Array.isArray(leads)) {
    if (leads.length > 0 && aligned.remind_lead_minutes === undefined) aligned.remind_lead_minutes = leads[0]
  } else if (typeof aligned.remind_lead_minutes === 'number') {
    aligned.remind_leads_minutes = [aligned.remind_lead_minutes]
  }
  return writeLocal(async () => {
    const id = prefRowId()
    const live = await getLocal('user_pref', id)
    const row = { ...freshDefaults(), ...live, ...aligned, id } as Prefs
    // Only the settings changed here travel: the server keeps each setting's last value, so this
    // device's copy of the others (perhaps older than another device's) puts nothing back.
    await applyLocalChanges([{ store: 'user_pref', row, op: live ? 'update' : 'create', fields: Object.keys(aligned) }])
    return row
  })
}
