// A page's hero text lies on the frame's coloured band, above the sheet's top edge. A long title
// (several children's names, a long share title) wraps and would run the subtitle off the band onto
// the sheet, so the frame lowers the sheet (and lifts the hero by as much) until the text fits.
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

/** Space kept between the hero's last line and the sheet's top edge. */
export const HERO_TEXT_GAP_PX = 12

/** The extra room above the sheet, in whole pixels, for text that ends at `textBottom` on a sheet that starts at `sheetTop` without it. */
export function heroRoom(textBottom: number, sheetTop: number, gap = HERO_TEXT_GAP_PX): number {
  return Math.max(0, Math.ceil(textBottom + gap - sheetTop))
}

/**
 * Follows the hero inside `sheet` (the page changes, the text wraps anew at another width, fonts
 * arrive) and answers the room the frame gives it; 0 while `active` is false or there is no hero.
 */
export function useHeroRoom(sheet: Ref<HTMLElement | null>, active: () => boolean): Ref<number> {
  const room = ref(0)
  let sizes: ResizeObserver | null = null
  let changes: MutationObserver | null = null
  let hero: Element | null = null
  let frame = 0

  function measure() {
    frame = 0
    const el = sheet.value
    const lines = hero ? [...hero.querySelectorAll('.hero-title, .hero-sub')] : []
    if (!el || !active() || lines.length === 0) {
      room.value = 0
      return
    }
    const textBottom = Math.max(...lines.map((line) => line.getBoundingClientRect().bottom))
    room.value = heroRoom(textBottom, el.getBoundingClientRect().top - room.value)
  }

  // Measured on the next frame: changing the room inside an observer callback would resize what it observes.
  function schedule() {
    if (!frame) frame = requestAnimationFrame(measure)
  }

  function follow() {
    const next = sheet.value?.querySelector('.page-hero') ?? null
    if (next !== hero) {
      if (hero) sizes?.unobserve(hero)
      hero = next
      if (hero) sizes?.observe(hero)
    }
    schedule()
  }

  onMounted(() => {
    if (typeof ResizeObserver === 'undefined' || typeof MutationObserver === 'undefined' || !sheet.value) return
    sizes = new ResizeObserver(schedule)
    sizes.observe(sheet.value)
    changes = new MutationObserver(follow)
    changes.observe(sheet.value, { childList: true, subtree: true })
    follow()
  })

  onBeforeUnmount(() => {
    sizes?.disconnect()
    changes?.disconnect()
    if (frame) cancelAnimationFrame(frame)
  })

  return room
}
