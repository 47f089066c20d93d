// Updater part of the page API.
(() => {
  const api = window.__TARNOVELI__
  const internals = window.__TARNOVELI_INTERNALS__
  if (!api || !internals || api.updater) return
  Object.defineProperty(api, 'updater', {
    value: Object.freeze({ check: () => internals.invoke('plugin:updater|check') }),
    enumerable: true,
  })
})()
