// Process-control part of the page API.
;(() => {
  const api = window.__TARNOVELI__
  const internals = window.__TARNOVELI_INTERNALS__
  if (!api || !internals || api.process) return
  Object.defineProperty(api, 'process', {
    value: Object.freeze({
      relaunch: () => internals.invoke('plugin:process|restart'),
      exit: (code = 0) => internals.invoke('plugin:process|exit', { code }),
    }),
    enumerable: true,
  })
})()
