/** The part of a route location that link matching reads. */
export interface MatchableRoute {
  path: string
  query: Record<string, string | null | (string | null)[] | undefined>
}

/** True when the route has the target's path and every query value the target names. */
export function routeMatches(target: string, route: MatchableRoute): boolean {
  const mark = target.indexOf('?')
  const path = mark < 0 ? target : target.slice(0, mark)
  if (path !== route.path) return false
  const wanted = new URLSearchParams(mark < 0 ? '' : target.slice(mark + 1))
  for (const [key, value] of wanted) {
    const actual = route.query[key]
    const first = Array.isArray(actual) ? actual[0] : actual
    if (typeof first !== 'string' || first !== value) return false
  }
  return true
}
