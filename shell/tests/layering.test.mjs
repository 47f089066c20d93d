// The shell's layers: the platform backend files (*_gtk.cpp, *_gtk.h) are the only ones that see
// GTK, WebKit or libsoup, so everything else (dispatch, access check, commands) is shared by every
// backend; GLib and GIO are seen only inside platform/, the ground layer, which includes
// nothing of the layers above it.
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../src')
const backendHeaders = /^#include <(gtk|gdk|webkit2|libsoup|jsc)\//m
const desktopHeaders = /^#include (<(glib|glib-object|gio)[/.]|"platform\/gobject_ptr\.h")/m
const upperLayers = /^#include "(lib|notify|update)\//m
const offenders = { backend: [], desktop: [], upward: [] }
for (const entry of readdirSync(root, { recursive: true })) {
  if (!/\.(h|cpp)$/.test(entry)) continue
  const text = readFileSync(path.join(root, entry), 'utf8')
  const inPlatform = entry.startsWith(`platform${path.sep}`)
  if (backendHeaders.test(text) && !/_gtk\.(cpp|h)$/.test(entry)) offenders.backend.push(entry)
  if (desktopHeaders.test(text) && !inPlatform) offenders.desktop.push(entry)
  if (upperLayers.test(text) && inPlatform) offenders.upward.push(entry)
}
assert.deepEqual(offenders.backend, [], 'only the backend files include GTK, WebKit or libsoup headers')
assert.deepEqual(offenders.desktop, [], 'only platform/ includes GLib or GIO headers')
assert.deepEqual(offenders.upward, [], 'platform/ includes nothing of lib/, notify/ or update/')
// The application's run function and commands live in lib/, the notification module in notify/:
// the product's own layout names both folders.
for (const folder of ['lib/run.cpp', 'notify/commands.cpp']) {
  assert.ok(readdirSync(root, { recursive: true }).includes(folder.replace('/', path.sep)), `${folder} keeps its home`)
}
console.log('shell layering: 4 passed, 0 failed')
