import { describe, expect, it } from 'vitest'
import { syncIndicatorView, type SyncStatusLike } from '@/core/frame/syncIndicator'

describe('sync indicator', () => {
  it.each<[SyncStatusLike, string | null, string | null, string | null]>([
    [{ state: 'idle', pending: 0 }, null, null, null],
    [{ state: 'idle', pending: 3 }, '待同步 3', 'muted', null],
    [{ state: 'syncing', pending: 0 }, '同步中…', 'muted', null],
    [{ state: 'syncing', pending: 7 }, '同步中…', 'muted', null],
    [{ state: 'offline', pending: 2 }, '离线', 'warning', null],
    [{ state: 'conflict', pending: 2 }, '冲突 2', 'danger', '/settings'],
    [{ state: 'conflict', pending: 0 }, '冲突', 'danger', '/settings'],
    // the server refused the turn: its own words, never "离线"
    [{ state: 'idle', pending: 4, message: '云端存储空间已满' }, '云端存储空间已满', 'warning', null],
    [{ state: 'conflict', pending: 1, message: '云端存储空间已满' }, '冲突 1', 'danger', '/settings'],
  ])('%j', (status, text, tone, link) => {
    const view = syncIndicatorView(status)
    if (text === null) return expect(view).toBeNull()
    expect(view).toEqual(status.message && status.state === 'idle' ? { text, tone, link, wide: true } : { text, tone, link })
  })
})
