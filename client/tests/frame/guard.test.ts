// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { routes } from '@/router/routes'
import { guardNavigation } from '@/router/guard'
import { expectDropped } from '../dropped'

type Children = 'none' | 'some' | 'failing'

async function land(target: string, signedIn: boolean, children: Children) {
  let loads = 0
  const router = createRouter({ history: createMemoryHistory(), routes })
  router.beforeEach((to) =>
    guardNavigation(to, {
      isLoggedIn: () => signedIn,
      childCount: async () => {
        loads += 1
        if (children === 'failing') {
          expectDropped('guard: children')
          throw new Error('local store unavailable')
        }
        return children === 'some' ? 2 : 0
      },
    }),
  )
  await router.push(target)
  const { path, query, name } = router.currentRoute.value
  return { path, name, redirect: query.redirect ?? null, loads }
}

describe('route guard', () => {
  it.each<[string, boolean, Children, string, string | null]>([
    ['/', false, 'some', '/login', '/'],
    ['/stats?range=week#top', false, 'some', '/login', '/stats?range=week#top'],
    ['/welcome', false, 'none', '/login', '/welcome'],
    ['/market/42', false, 'none', '/login', '/market/42'],
    ['/login', false, 'none', '/login', null],
    ['/', true, 'none', '/welcome', null],
    ['/points', true, 'none', '/welcome', null],
    ['/', true, 'some', '/', null],
    ['/', true, 'failing', '/', null],
    ['/login', true, 'none', '/welcome', null],
    ['/login', true, 'some', '/', null],
    ['/login?redirect=%2Fpoints', true, 'some', '/points', null],
    ['/login?redirect=%2F%2Fother.example', true, 'some', '/', null],
    ['/login?reason=expired', false, 'some', '/login', null],
    ['/nowhere/deeper?x=1', false, 'some', '/login', '/nowhere/deeper?x=1'],
    ['/nowhere/deeper', true, 'some', '/nowhere/deeper', null],
    ['/welcome', true, 'some', '/welcome', null],
    ['/welcome', true, 'none', '/welcome', null],
    ['/ai-schedule', true, 'some', '/ai-schedule', null],
    ['/competition/s1', true, 'none', '/welcome', null],
  ])('%s, signed in %s, children %s: lands on %s', async (target, signedIn, children, path, redirect) => {
    expect(await land(target, signedIn, children)).toMatchObject({ path, redirect })
  })

  it('public pages never load the children list', async () => {
    expect((await land('/welcome', true, 'none')).loads).toBe(0)
    expect((await land('/login', false, 'none')).loads).toBe(0)
  })

  it('a path that no route matches lands on the not-found page at its own address', async () => {
    expect(await land('/nowhere', true, 'some')).toMatchObject({ path: '/nowhere', name: 'not-found' })
    expect(await land('/schedule/extra', true, 'some')).toMatchObject({ path: '/schedule/extra', name: 'not-found' })
  })

  it('every page is loaded with its route', () => {
    const lazy = routes.filter((r) => typeof r.component === 'function' && !('setup' in r.component || 'render' in r.component))
    expect(lazy.map((r) => r.name)).toEqual(routes.map((r) => r.name))
  })
})
