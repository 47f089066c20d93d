import { describe, expect, it } from 'vitest'
import { watchWindowZoom, type ZoomWindow } from '@/core/frame/zoom'
import { expectDropped } from '../dropped'

/** A window whose size answers wait until the test releases them, so overlapping runs can be staged. */
function fakeWindow(width: number, scale: number) {
  const zooms: number[] = []
  const pending: (() => void)[] = []
  let resize: (() => void) | null = null
  let unlistened = false
  const state = { width, scale, failSize: false, hold: false }
  const win: ZoomWindow = {
    innerSize: () =>
      new Promise((resolve, reject) => {
        const width = state.width // the size at the moment of asking, as a real window answers
        const answer = () => (state.failSize ? reject(new Error('gone')) : resolve({ width, height: 800 }))
        if (state.hold) pending.push(answer)
        else answer()
      }),
    scaleFactor: async () => state.scale,
    setZoom: async (factor) => {
      zooms.push(factor)
    },
    onResized: async (handler) => {
      resize = handler
      return () => {
        unlistened = true
      }
    },
  }
  return {
    win,
    state,
    zooms,
    resize: () => resize?.(),
    release: () => pending.splice(0).forEach((answer) => answer()),
    get unlistened() {
      return unlistened
    },
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('window zoom', () => {
  it.each([
    [2560, 2, []],
    [2560, 1, [2]],
    [1920, 0, [1.5]],
    [1280, 1, []],
    [1000, 1, []],
  ])('%s physical px at scale %s sets %j', async (width, scale, expected) => {
    const w = fakeWindow(width, scale)
    watchWindowZoom(w.win)
    await settle()
    expect(w.zooms).toEqual(expected)
  })

  it('follows resizes, skipping changes below the step, and stops listening', async () => {
    const w = fakeWindow(1920, 1)
    const stop = watchWindowZoom(w.win)
    await settle()
    w.state.width = 1925
    w.resize()
    await settle()
    w.state.width = 1280
    w.resize()
    await settle()
    expect(w.zooms).toEqual([1.5, 1])
    stop()
    expect(w.unlistened).toBe(true)
  })

  it('a resize during a run is followed by one more run that sees the final size', async () => {
    const w = fakeWindow(1280, 1)
    watchWindowZoom(w.win)
    await settle()
    w.state.hold = true
    w.state.width = 1920
    w.resize()
    w.state.width = 2560
    w.resize()
    w.resize()
    w.state.hold = false
    w.release()
    await settle()
    await settle()
    expect(w.zooms.at(-1)).toBe(2)
    expect(w.zooms.length).toBeLessThanOrEqual(2)
  })

  it('a failing size query keeps the zoom and later runs still work', async () => {
    expectDropped('zoom: apply')
    const w = fakeWindow(1920, 1)
    w.state.failSize = true
    watchWindowZoom(w.win)
    await settle()
    expect(w.zooms).toEqual([])
    w.state.failSize = false
    w.resize()
    await settle()
    expect(w.zooms).toEqual([1.5])
  })
})
