import { describe, expect, it } from 'vitest'
import { chooseHistory } from '@/router/history'
import { zoomForWidth } from '@/core/frame/zoom'
import { routeMatches } from '@/core/frame/routeMatches'
import { pageKeyFor } from '@/core/frame/pageKey'
import { frameLayout } from '@/core/frame/layout'
import { notificationRouteLocation } from '@/core/frame/extensions'

describe('history choice', () => {
  it.each([
    [true, '/index.html', { mode: 'hash' }],
    [true, '/app/schedule', { mode: 'hash' }],
    [false, '/app/schedule', { mode: 'html5', base: '/app/' }],
    [false, '/app', { mode: 'html5', base: '/app/' }],
    [false, '/app/', { mode: 'html5', base: '/app/' }],
    [false, '/schedule', { mode: 'html5', base: '/' }],
    [false, '/', { mode: 'html5', base: '/' }],
  ])('in shell %s, page %s', (shell, path, expected) => {
    expect(chooseHistory(shell, path)).toEqual(expected)
  })
})

describe('zoomForWidth', () => {
  it.each([
    [1280, 1],
    [1312, 1.05],
    [1311, 1],
    [1920, 1.5],
    [1024, 1],
    [2560, 2],
    [3840, 3],
    [5000, 3],
    [0, 1],
    [-20, 1],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
  ])('%s px gives %s', (width, zoom) => {
    expect(zoomForWidth(width)).toBe(zoom)
  })
})

describe('routeMatches', () => {
  const route = (path: string, query: Record<string, string | string[]> = {}) => ({ path, query })
  it.each([
    ['/admin?tab=children', route('/admin'), false],
    ['/admin?tab=courses', route('/admin'), false],
    ['/admin?tab=courses', route('/admin', { tab: 'courses' }), true],
    ['/admin?tab=children', route('/admin', { tab: 'courses' }), false],
    ['/admin?tab=courses', route('/admin', { tab: ['courses', 'children'] }), true],
    ['/admin?tab=children', route('/admin', { tab: ['courses', 'children'] }), false],
    ['/admin', route('/admin', { tab: 'courses' }), true],
    ['/market', route('/market/abc'), false],
    ['/', route('/'), true],
    ['/settings', route('/settings', { x: '1' }), true],
    ['/admin?tab=courses&extra=1', route('/admin', { tab: 'courses' }), false],
  ])('%s against %j', (target, r, expected) => {
    expect(routeMatches(target, r)).toBe(expected)
  })
})

describe('page keys', () => {
  it.each([
    ['/', 'today'],
    ['/schedule', 'schedule'],
    ['/stats', 'stats'],
    ['/points', 'points'],
    ['/promises', 'promises'],
    ['/settings', 'settings'],
    ['/admin', 'admin'],
    ['/account', 'settings'],
    ['/ai-schedule', 'schedule'],
    ['/market', ''],
    ['/market/42', ''],
    ['/login', ''],
    ['/constructor', ''],
  ])('%s is %j', (path, key) => {
    expect(pageKeyFor(path)).toBe(key)
  })
})

describe('frame layout', () => {
  it.each([
    [false, 768, 'rail'],
    [false, 767, 'bottomnav'],
    [false, 1920, 'rail'],
    [true, 1920, 'public'],
    [true, 320, 'public'],
  ] as const)('public %s at %s px', (isPublic, width, layout) => {
    expect(frameLayout(isPublic, width)).toBe(layout)
  })
})

describe('notification tap route', () => {
  it.each([
    [{ lesson: 'L1' }, { focus: 'L1' }],
    [
      { date: '2025-03-05', lesson: 'L1', child: 'C1' },
      { date: '2025-03-05', focus: 'L1', child: 'C1' },
    ],
    [{ date: '', lesson: '', child: '' }, {}],
    [{}, {}],
  ])('%j', (tap, query) => {
    expect(notificationRouteLocation(tap)).toEqual({ path: '/', query })
  })
})
