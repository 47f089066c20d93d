export type FrameLayout = 'public' | 'rail' | 'bottomnav'

/** The rail from a 768-pixel window width, the bottom bar below it, no navigation on public routes. */
export function frameLayout(isPublic: boolean, windowWidth: number): FrameLayout {
  if (isPublic) return 'public'
  return windowWidth >= 768 ? 'rail' : 'bottomnav'
}
