// The shell's layers: the platform backend files (*_gtk.cpp) are the only ones that see GTK, WebKit
// or libsoup, so everything else (dispatch, access check, commands) is shared by every backend.
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../src')
const backendHeaders = /^#include <(gtk|gdk|webkit2|libsoup|jsc)\//m
const offenders = []
for (const entry of readdirSync(root, { recursive: true })) {
  if (!/\.(h|cpp)$/.test(entry)) continue
  const text = readFileSync(path.join(root, entry), 'utf8')
  if (backendHeaders.test(text) && !entry.endsWith('_gtk.cpp')) offenders.push(entry)
}
assert.deepEqual(offenders, [], 'only the backend files include GTK, WebKit or libsoup headers')
console.log('shell layering: 1 passed, 0 failed')
