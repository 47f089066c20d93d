// The stats area's endpoint: the spreadsheet of a child's period, a file rather than an envelope,
// named by the answer's Content-Disposition.
import { ApiError } from '../apiError'
import { plainRequest } from '../data/api'

export function fileNameOf(disposition: string | null, period: string): string {
  const fallback = `stats-${period}.xlsx`
  if (!disposition) return fallback
  const encoded = /filename\*\s*=\s*utf-8''([^;]*)/i.exec(disposition)
  if (encoded) {
    try {
      const name = decodeURIComponent(encoded[1]!.trim())
      if (name) return name
    } catch {
      // not a drop: a malformed escape falls back to the plain name, then to the default
    }
  }
  const plain = /filename\s*=\s*"?([^";]*)/i.exec(disposition)
  const name = plain?.[1]?.trim()
  return name ? name : fallback
}

/** The file and its name. */
export async function fetchStatsExport(childId: string, period: string, range: { from: string; to: string }): Promise<{ blob: Blob; name: string }> {
  const query = new URLSearchParams({ period, from: range.from, to: range.to })
  const response = await plainRequest(`/children/${encodeURIComponent(childId)}/stats/export?${query}`, { signedIn: true })
  if (!response.ok) throw new ApiError(response.status * 100, `导出失败（HTTP ${response.status}）`, response.status)
  return { blob: await response.blob(), name: fileNameOf(response.headers.get('Content-Disposition'), period) }
}
