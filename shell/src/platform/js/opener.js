// URL-opening part of the page API, and the click watcher that hands new-window links of the
// allowed protocols to the system's default program instead of the web view; a web address given
// to window.open goes the same way, since the web view opens no windows of its own.
;(() => {
  const api = window.__TARNOVELI__
  const internals = window.__TARNOVELI_INTERNALS__
  if (!api || !internals || api.opener) return
  const openUrl = (url) => internals.invoke('plugin:opener|open_url', { url: String(url) })
  // The shell's refusal says why nothing opened (no default program for such links).
  const openOrSay = (url) => openUrl(url).catch((error) => window.alert(String(error)))
  Object.defineProperty(api, 'opener', { value: Object.freeze({ openUrl }), enumerable: true })

  const protocols = ['http:', 'https:', 'mailto:', 'tel:']
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return
    const anchor = event.target instanceof Element ? event.target.closest('a') : null
    if (!anchor || !anchor.href) return
    const base = document.querySelector('base')
    const target = anchor.target || (base && base.target) || ''
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return
    let url
    try {
      url = new URL(anchor.href)
    } catch {
      return
    }
    if (!protocols.includes(url.protocol)) return
    event.preventDefault()
    void openOrSay(url.href)
  })

  const openWindow = window.open
  window.open = function open(address, ...rest) {
    let url = null
    try {
      url = new URL(String(address ?? ''), document.baseURI)
    } catch {
      // not an address: the web view's own window.open decides
    }
    if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) return openWindow.call(window, address, ...rest)
    void openOrSay(url.href)
    return null
  }
})()
