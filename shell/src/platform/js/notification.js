// Notification part of the page API.
;(() => {
  const api = window.__TARNOVELI__
  const internals = window.__TARNOVELI_INTERNALS__
  if (!api || !internals || api.notification) return
  const invoke = internals.invoke
  Object.defineProperty(api, 'notification', {
    value: Object.freeze({
      isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
      requestPermission: () => invoke('plugin:notification|request_permission'),
      sendNotification: (options) => invoke('plugin:notification|notify', { options }),
    }),
    enumerable: true,
  })
})()
