// Updater part of the page API.
;(() => {
  const api = window.__TARNOVELI__
  const internals = window.__TARNOVELI_INTERNALS__
  if (!api || !internals || api.updater) return
  Object.defineProperty(api, 'updater', {
    value: Object.freeze({
      // null, or the newer version on offer with the step that downloads, verifies and installs it
      check: () =>
        internals.invoke('plugin:updater|check').then((update) =>
          update
            ? Object.freeze({
                ...update,
                downloadAndInstall: () => internals.invoke('plugin:updater|download_and_install'),
              })
            : null,
        ),
    }),
    enumerable: true,
  })
})()
