import { shellApi } from '@/core/shell/shellApi'
import { watchWindowZoom } from './zoom'

/** Inside the shell, keeps the web view's zoom in step with the window width; answers the stop function. */
export function applyWindowZoom(): () => void {
  const shell = shellApi()
  const win = shell?.window
  const webview = shell?.webview
  if (!win?.innerSize || !win.scaleFactor || !win.onResized || !webview?.setZoom) return () => {}
  return watchWindowZoom({
    innerSize: () => win.innerSize(),
    scaleFactor: () => win.scaleFactor(),
    setZoom: (factor) => webview.setZoom(factor),
    onResized: (handler) => win.onResized(() => handler()),
  })
}
