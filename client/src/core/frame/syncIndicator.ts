export interface SyncStatusLike {
  state: 'idle' | 'syncing' | 'offline' | 'conflict'
  pending: number
  message?: string
}

export interface SyncIndicatorView {
  text: string
  tone: 'muted' | 'warning' | 'danger'
  /** Where the indicator leads, when it is a link. */
  link: string | null
  /** A sentence (the server's message) rather than a word: it may take more room. */
  wide?: boolean
}

/** What the frame shows for a sync status; null when there is nothing worth showing. */
export function syncIndicatorView(status: SyncStatusLike): SyncIndicatorView | null {
  const pending = status.pending > 0 ? status.pending : 0
  switch (status.state) {
    case 'syncing':
      return { text: '同步中…', tone: 'muted', link: null }
    case 'offline':
      return { text: '离线', tone: 'warning', link: null }
    case 'conflict':
      return { text: pending ? `冲突 ${pending}` : '冲突', tone: 'danger', link: '/settings' }
    default:
      // the server refused the turn: its own words, not "offline"
      if (status.message) return { text: status.message, tone: 'warning', link: null, wide: true }
      return pending ? { text: `待同步 ${pending}`, tone: 'muted', link: null } : null
  }
}
