// The spreadsheet export: a plain file request beside the API client, with the file name from the
// answer's Content-Disposition.
import { ApiError } from '@/core/apiError'
import { getApiBase, refreshTokens } from '@/core/api'
import { session } from '@/core/session'
import type { DateRange, PeriodKey } from './statsPeriods'
import { fetchWithDeadline } from '@/core/deadline'

export function fileNameOf(disposition: string | null, period: PeriodKey): string {
  const fallback = `stats-${period}.xlsx`
  if (!disposition) return fallback
  const encoded = /filename\*\s*=\s*utf-8''([^;]*)/i.exec(disposition)
  if (encoded) {
    try {
      const name = decodeURIComponent(encoded[1]!.trim())
      if (name) return name
    } catch {
      // a malformed escape falls back to the plain name, then to the default
    }
  }
  const plain = /filename\s*=\s*"?([^";]*)/i.exec(disposition)
  const name = plain?.[1]?.trim()
  return name ? name : fallback
}

async function request(url: string): Promise<Response> {
  const token = session.accessToken
  return fetchWithDeadline(url, { headers: token ? { Authorization: `Bearer ${token}` } : {} })
}

/** The file and its name; an expired access token is refreshed once, as every other request does. */
export async function fetchStatsExport(childId: string, period: PeriodKey, range: DateRange): Promise<{ blob: Blob; name: string }> {
  const query = new URLSearchParams({ period, from: range.from, to: range.to })
  const url = `${getApiBase()}/children/${encodeURIComponent(childId)}/stats/export?${query}`
  let response = await request(url)
  if (response.status === 401 && (await refreshTokens())) response = await request(url)
  if (!response.ok) throw new ApiError(response.status * 100, `导出失败（HTTP ${response.status}）`, response.status)
  return { blob: await response.blob(), name: fileNameOf(response.headers.get('Content-Disposition'), period) }
}
