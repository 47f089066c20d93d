import type { RouteLocationNormalized, RouteLocationRaw } from 'vue-router'
import { reportDropped } from '@/core/dropped'
import { redirectTarget } from '@/pages/auth/signInForm'

export interface GuardDeps {
  isLoggedIn: () => boolean
  /** Loads the children list (once per page life) and answers how many children it holds. */
  childCount: () => Promise<number>
}

/** Answers true to let the navigation pass, or where to go instead. */
export async function guardNavigation(to: RouteLocationNormalized, deps: GuardDeps): Promise<true | RouteLocationRaw> {
  const signedIn = deps.isLoggedIn()
  if (to.meta.auth && !signedIn) return { name: 'login', query: { redirect: to.fullPath } }
  // signed in already: the sign-in form would only ask again for the session the page holds
  if (to.name === 'login' && signedIn) return redirectTarget(to.query.redirect)
  if (to.meta.public) return true
  if (signedIn && to.name !== 'welcome') {
    let count: number
    try {
      count = await deps.childCount()
    } catch (error) {
      // The page shows its own load error; blocking the navigation would only hide it.
      reportDropped('guard: children', error)
      return true
    }
    if (count === 0) return { name: 'welcome' }
  }
  return true
}
