// The shell's global script API, injected before the page's own scripts.
;(() => {
  'use strict'
  if (window.__TARNOVELI_INTERNALS__) return
  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnoveli
  if (!bridge) return
  const post = bridge.postMessage.bind(bridge)

  // The shell answers {ok, value} or {ok: false, error}; a failure rejects with the plain text.
  const invoke = (cmd, args = {}) =>
    post({ cmd: String(cmd), args }).then((text) => {
      const answer = JSON.parse(text)
      if (answer.ok) return answer.value
      throw answer.error
    })

  const listeners = new Map()
  let nextId = 1
  const emit = (event, payload) => {
    const handlers = listeners.get(event)
    if (!handlers) return
    for (const handler of [...handlers.values()]) {
      try {
        handler({ event, payload })
      } catch (error) {
        console.error(error)
      }
    }
  }
  const listen = (event, handler) =>
    invoke('plugin:event|listen', { event }).then(() => {
      const id = nextId++
      if (!listeners.has(event)) listeners.set(event, new Map())
      listeners.get(event).set(id, handler)
      return () => {
        const handlers = listeners.get(event)
        if (!handlers || !handlers.delete(id)) return
        invoke('plugin:event|unlisten', { event }).catch(() => {})
      }
    })

  const freeze = (o) => Object.freeze(o)
  Object.defineProperty(window, '__TARNOVELI_INTERNALS__', { value: freeze({ invoke, emit }) })
  Object.defineProperty(window, '__TARNOVELI__', {
    value: {
      core: freeze({ invoke }),
      event: freeze({ listen }),
      window: freeze({
        innerSize: () => invoke('plugin:window|inner_size'),
        scaleFactor: () => invoke('plugin:window|scale_factor'),
        onResized: (handler) => listen('tarnoveli://resize', handler),
      }),
      webview: freeze({ setZoom: (value) => invoke('plugin:webview|set_zoom', { value }) }),
      app: freeze({ getVersion: () => invoke('plugin:app|version') }),
    },
  })
})()
