// Deep-link part of the page API; the scheme is declared only, so these calls are refused.
;(() => {
  const api = window.__TARNOVELI__
  const internals = window.__TARNOVELI_INTERNALS__
  if (!api || !internals || api.deepLink) return
  Object.defineProperty(api, 'deepLink', {
    value: Object.freeze({ getCurrent: () => internals.invoke('plugin:deep-link|get_current') }),
    enumerable: true,
  })
})()
