import { droppedAs, reportDropped } from '@/core/dropped'

const BASE_WIDTH = 1280
const MIN_ZOOM = 1
const MAX_ZOOM = 3
const MIN_CHANGE = 0.001

/** The web view zoom for a logical window width: grows in steps of 0.05 past 1280 px, between 1 and 3. */
export function zoomForWidth(width: number): number {
  if (!Number.isFinite(width) || width <= 0) return MIN_ZOOM
  // width / 1280 in steps of 0.05 is width / 64 in whole steps; dividing by 64 keeps halves exact.
  const steps = Math.floor(width / (BASE_WIDTH / 20) + 0.5)
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, steps / 20))
}

/** The parts of the shell's script API that the zoom rule uses. */
export interface ZoomWindow {
  innerSize: () => Promise<{ width: number; height: number }>
  scaleFactor: () => Promise<number>
  setZoom: (factor: number) => Promise<void>
  onResized: (handler: () => void) => Promise<() => void>
}

/**
 * Applies the zoom now and on every resize; answers the function that stops listening.
 * Runs never overlap; a resize that lands during a run triggers one more run afterwards,
 * so the zoom always ends up matching the final window size.
 */
export function watchWindowZoom(win: ZoomWindow): () => void {
  let applied = 1
  let busy = false
  let again = false

  async function run(): Promise<void> {
    if (busy) {
      again = true
      return
    }
    busy = true
    try {
      const [size, scale] = await Promise.all([win.innerSize(), win.scaleFactor()])
      const zoom = zoomForWidth(size.width / (scale || 1))
      if (Math.abs(zoom - applied) >= MIN_CHANGE) {
        await win.setZoom(zoom)
        applied = zoom
      }
    } catch (error) {
      // A failing size query or zoom change keeps the current zoom.
      reportDropped('zoom: apply', error)
    } finally {
      busy = false
    }
    if (again) {
      again = false
      await run()
    }
  }

  let stopped = false
  let unlisten: (() => void) | null = null
  void run()
  win
    .onResized(() => void run())
    .then((fn) => {
      if (stopped) fn()
      else unlisten = fn
    })
    .catch(droppedAs('zoom: resize listener', undefined))
  return () => {
    stopped = true
    unlisten?.()
  }
}
