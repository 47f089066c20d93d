// The real shell in a real window under Xvfb: the embedded page loads, reaches the shell through
// the bridge, has a secure context with storage and Web Crypto, and can call a server on loopback
// across origins with an Authorization header. F5 and Ctrl+R reload the page, and its alert, confirm
// and prompt are the application's own dialogs, answered from the keyboard. New-window links and
// window.open of a web address, and a top-level navigation to one, reach the system's default
// program (a recorder in the private folders), and nothing navigates. What the page stores just
// before the shell ends, by SIGTERM or by its window closed, is there at the next start.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createServer } from 'node:http'
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import path from 'node:path'
import { binDir } from '../../e2e/lib/harness.mjs'
import { closeWindow, pageHelpers, privateFolders, recordOpenedAddresses, runShell, running, waitFor } from '../../e2e/lib/shell-harness.mjs'

const ORIGIN = 'tarnoveli-app://localhost'

// A stand-in API server that records what reaches it.
function apiServer() {
  const seen = []
  const server = createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, headers: req.headers })
    res.setHeader('Access-Control-Allow-Origin', ORIGIN)
    res.setHeader('Vary', 'Origin')
    if (req.method === 'OPTIONS') {
      res.setHeader('Access-Control-Allow-Headers', 'authorization, content-type')
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST')
      res.statusCode = 204
      return res.end()
    }
    res.setHeader('Content-Type', 'application/json')
    res.end(JSON.stringify({ code: 0, message: 'ok', data: { pong: true } }))
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, base: `http://127.0.0.1:${server.address().port}` })))
}

// The test's own IndexedDB database: `idb('put')` stores one value, `idb('get')` reads it back.
const idbScript = String.raw`
function idb(mode) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('tv-window-test', 1)
    open.onupgradeneeded = () => open.result.createObjectStore('kv')
    open.onerror = () => reject(open.error)
    open.onsuccess = () => {
      const tx = open.result.transaction('kv', mode === 'put' ? 'readwrite' : 'readonly')
      const req = mode === 'put' ? tx.objectStore('kv').put({ n: 42 }, 'k') : tx.objectStore('kv').get('k')
      tx.oncomplete = () => resolve(req.result ?? null)
      tx.onerror = () => reject(tx.error)
    }
  })
}
`

// Runs in the page at document end; everything it finds goes into one report.
const pageScript =
  idbScript +
  String.raw`
window.addEventListener('load', async () => {
  const out = { href: location.href, title: document.title, hasApp: !!document.querySelector('#app') }
  const internals = window.__TARNOVELI_INTERNALS__
  const api = window.__TARNOVELI__
  const step = async (name, fn) => {
    try { out[name] = await fn() } catch (e) { out[name] = { rejected: typeof e === 'string' ? e : String(e) } }
  }
  out.inShell = !!internals
  out.apiParts = api ? Object.keys(api).sort() : []
  await step('apiBase', () => internals.invoke('get_api_base', {}))
  await step('apiBaseViaApi', () => api.core.invoke('get_api_base'))
  out.secure = window.isSecureContext
  out.origin = location.origin
  await step('storedBefore', () => ({
    local: localStorage.getItem('tv-window-test'),
  }))
  await step('idbBefore', () => idb('get'))
  await step('local', () => { localStorage.setItem('tv-window-test', '本机'); return localStorage.getItem('tv-window-test') })
  await step('idb', () => idb('put').then(() => idb('get')))
  await step('uuid', () => crypto.randomUUID())
  await step('crypto', async () => {
    const pw = await crypto.subtle.importKey('raw', new TextEncoder().encode('口令'), 'PBKDF2', false, ['deriveKey'])
    const salt = crypto.getRandomValues(new Uint8Array(16))
    const key = await crypto.subtle.deriveKey({ name: 'PBKDF2', salt, iterations: 210000, hash: 'SHA-256' }, pw,
      { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
    const iv = crypto.getRandomValues(new Uint8Array(12))
    const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode('家庭数据'))
    return new TextDecoder().decode(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, sealed))
  })
  await step('fetch', async () => {
    const r = await fetch(out.apiBase.api_base + '/ping', { headers: { Authorization: 'Bearer window-test' } })
    return { status: r.status, body: await r.json() }
  })
  await step('unknownCommand', () => api.core.invoke('get_api_base_'))
  await step('argError', () => internals.invoke('notify_show', { title: 5 }))
  await step('version', () => api.app.getVersion())
  await step('innerSize', () => api.window.innerSize())
  await step('scale', () => api.window.scaleFactor())
  await step('zoom', () => api.webview.setZoom(1.25).then(() => api.webview.setZoom(1)).then(() => 'ok'))
  await step('badZoom', () => api.webview.setZoom(0))
  await step('listen', async () => { const un = await api.event.listen('x', () => {}); un(); return typeof un })
  await step('clicks', () => clickTable())
  await step('windowOpen', () => windowOpenTable())
  // A top-level navigation away (as a dropped link or the context menu's "Open Link" makes) leaves
  // the web UI on screen and hands the address to the default program.
  await step('navigateAway', async () => {
    location.href = 'https://site.example/away'
    await new Promise((resolve) => setTimeout(resolve, 1500))
    return location.href
  })
  await step('fallback', async () => {
    const r = await fetch('/schedule')
    return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
             startPage: (await r.text()).includes('id="app"') }
  })
  // A file the page saves waits in the desktop's save dialog for the family's answer.
  await step('save', () => {
    const link = Object.assign(document.createElement('a'), { href: URL.createObjectURL(new Blob(['导出'])), download: '导出测试.txt' })
    document.body.appendChild(link)
    link.click()
    link.remove()
    return 'clicked'
  })
  report({ done: true, ...out })
})
// Which clicks the URL-opening script takes over (it cancels them); the test's own listener runs
// after it and cancels the rest so that nothing navigates.
function clickTable() {
  const cases = [
    ['https, _blank', { href: 'https://site.example/blank', target: '_blank' }, true],
    ['mailto, _blank', { href: 'mailto:a@b.example', target: '_blank' }, true],
    ['tel, ctrl', { href: 'tel:+8610000', ctrlKey: true }, true],
    ['tel, shift', { href: 'tel:+8610000', shiftKey: true }, true],
    ['tel, base _blank', { href: 'tel:+8610000', base: '_blank' }, true],
    ['tel, _blank, alt', { href: 'tel:+8610000', target: '_blank', altKey: true }, false],
    ['tel, _blank, meta', { href: 'tel:+8610000', target: '_blank', metaKey: true }, false],
    ['tel, _blank, middle button', { href: 'tel:+8610000', target: '_blank', button: 1 }, false],
    ['ftp, _blank', { href: 'ftp://files.example/', target: '_blank' }, false],
    ['https, same window', { href: 'https://site.example/' }, false],
    ['no address, _blank', { target: '_blank' }, false],
  ]
  const seen = []
  const record = (e) => { seen.push(e.defaultPrevented); e.preventDefault() }
  window.addEventListener('click', record)
  const wrong = []
  for (const [name, c, taken] of cases) {
    const base = c.base ? document.head.appendChild(Object.assign(document.createElement('base'), { target: c.base })) : null
    const a = document.createElement('a')
    if (c.href) a.href = c.href
    if (c.target) a.target = c.target
    a.textContent = name
    document.body.appendChild(a)
    a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: c.button ?? 0,
      ctrlKey: !!c.ctrlKey, shiftKey: !!c.shiftKey, altKey: !!c.altKey, metaKey: !!c.metaKey }))
    a.remove()
    if (base) base.remove()
    if (seen.pop() !== taken) wrong.push(name)
  }
  window.removeEventListener('click', record)
  return { wrong, still: location.href }
}
// What window.open answers for each address; web addresses go to the default program.
function windowOpenTable() {
  const answers = {}
  for (const address of ['https://site.example/course?id=1', 'http://site.example/plain', 'ftp://files.example/',
    'mailto:x@y.example', '/schedule']) {
    answers[address] = window.open(address, '_blank', 'noopener')
  }
  return { answers, still: location.href }
}
`

// Runs at each load of the restarted shell: F5, then Ctrl+R reload the page (the tab's session
// storage counts the loads); then the page's dialogs are answered from the keyboard.
const restartScript =
  idbScript +
  pageHelpers +
  String.raw`
window.addEventListener('load', async () => {
  const loads = Number(sessionStorage.getItem('tv-loads') || 0) + 1
  sessionStorage.setItem('tv-loads', String(loads))
  if (loads === 1) return shell({ press: ['F5'] })
  if (loads === 2) return shell({ press: ['ctrl+r'] })
  const out = { loads, href: location.href }
  out.apiBase = await window.__TARNOVELI_INTERNALS__.invoke('get_api_base', {})
  out.storedBefore = { local: localStorage.getItem('tv-window-test') }
  out.idbBefore = await idb('get')
  out.dialogs = []
  const asks = [
    ['alert', 'Return', () => alert('已是最新版本')],
    ['confirm', 'Return', () => confirm('确定删除吗？')],
    ['confirm', 'Escape', () => confirm('确定删除吗？')],
    ['prompt', 'Return', () => prompt('名字', '小米')],
    ['prompt', 'Escape', () => prompt('名字', '小米')],
  ]
  for (const [kind, key, ask] of asks) {
    await shell({ watchDialog: key })
    const answer = ask()
    const shown = await shell({ dialog: true })
    out.dialogs.push([kind, key, shown.title ?? shown.error, answer ?? null])
  }
  report({ done: true, ...out })
})
`

// The main window's line in the X server's tree of windows.
function mainWindowLine(display) {
  const tree = execFileSync('xwininfo', ['-display', display, '-root', '-tree'], { encoding: 'utf8' })
  return { tree, line: tree.split('\n').find((l) => l.includes('"Velmora"')) }
}

// The top-level window as the X server knows it: title, size and the minimum-size hint.
function describeWindow(display) {
  const { tree, line } = mainWindowLine(display)
  if (!line) return { tree }
  const id = line.trim().split(/\s+/)[0]
  const size = line.match(/\s(\d+)x(\d+)[+-]/)
  const hints = execFileSync('xprop', ['-display', display, '-id', id, 'WM_NORMAL_HINTS'], { encoding: 'utf8' })
  const min = hints.match(/minimum size: (\d+) by (\d+)/)
  return { title: 'Velmora', size: size && [Number(size[1]), Number(size[2])], min: min && [Number(min[1]), Number(min[2])] }
}

// The names of the top-level windows on the display.
function windowNames(display) {
  const tree = execFileSync('xwininfo', ['-display', display, '-root', '-tree'], { encoding: 'utf8' })
  return [...tree.matchAll(/^\s+0x[0-9a-f]+ "(.*)": /gm)].map((m) => m[1])
}

// Only the test build knows the probe variable: the installed shell cannot be made to run a script
// from the environment. (The probe runs below, so the test build does read it.)
const probeVariable = Buffer.from('TARNOVELI_TEST_SCRIPT')
assert.equal(readFileSync(path.join(binDir, 'tarnoveli')).includes(probeVariable), false)
assert.equal(readFileSync(path.join(binDir, 'tarnoveli-test-shell')).includes(probeVariable), true)

const api = await apiServer()
const folders = privateFolders()
const handler = recordOpenedAddresses(folders)
const expectedOpened = [
  'http://site.example/plain',
  'https://site.example/away',
  'https://site.example/blank',
  'https://site.example/course?id=1',
  'mailto:a@b.example',
  'tel:+8610000',
  'tel:+8610000',
  'tel:+8610000',
]
let mainWindow = null
let saveDialog = null
try {
  // First start: the command-line option names the API base.
  const first = await runShell({
    args: [`--api-base=${api.base}/api/v1`],
    env: { TARNOVELI_API_BASE: '' },
    script: pageScript,
    folders,
    screenshotName: 'shell-window.png',
    beforeStop: async ({ display }) => {
      mainWindow = describeWindow(display)
      await waitFor(() => handler.opened().length >= expectedOpened.length, 15000, 'the opened addresses').catch(() => {})
      await waitFor(() => windowNames(display).includes('保存文件'), 20000, 'the save dialog').catch(() => {})
      saveDialog = { open: windowNames(display).includes('保存文件'), home: readdirSync(folders.env.HOME) }
    },
  })
  const r = first.result
  assert.ok(r, `the page never reported\nstderr:\n${first.stderr}\nreports: ${JSON.stringify(first.reports)}`)
  assert.ok(r.href.startsWith(`${ORIGIN}/index.html`), r.href)
  assert.equal(r.origin, ORIGIN)
  assert.ok(r.hasApp, 'the embedded web UI is the page')
  assert.equal(r.inShell, true)
  assert.deepEqual(r.apiParts, ['app', 'core', 'deepLink', 'event', 'notification', 'opener', 'process', 'updater', 'webview', 'window'])
  assert.deepEqual(r.apiBase, { api_base: `${api.base}/api/v1` })
  assert.deepEqual(r.apiBaseViaApi, r.apiBase)
  assert.equal(r.secure, true)
  assert.deepEqual(r.storedBefore, { local: null })
  assert.equal(r.idbBefore, null)
  assert.equal(r.local, '本机')
  assert.deepEqual(r.idb, { n: 42 })
  assert.match(r.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  assert.equal(r.crypto, '家庭数据')
  assert.deepEqual(r.fetch, { status: 200, body: { code: 0, message: 'ok', data: { pong: true } } })
  // Not in the permission table, so no handler is even looked for.
  assert.deepEqual(r.unknownCommand, { rejected: 'get_api_base_ not allowed by the permission table' })
  assert.deepEqual(r.argError, {
    rejected: 'invalid args `title` for command `notify_show`: invalid type: integer `5`, expected a string',
  })
  assert.equal(r.version, '1.0.6')
  assert.deepEqual(r.innerSize, { width: 1024, height: 768 })
  assert.equal(r.scale, 1)
  assert.equal(r.zoom, 'ok')
  assert.ok(r.badZoom.rejected, 'a zoom of 0 is refused')
  assert.equal(r.listen, 'function')
  assert.deepEqual(r.clicks, { wrong: [], still: r.clicks.still })
  assert.ok(r.clicks.still.startsWith(`${ORIGIN}/index.html`), 'no click navigated the web UI away')
  assert.deepEqual(r.windowOpen.answers, Object.fromEntries(Object.keys(r.windowOpen.answers).map((a) => [a, null])))
  assert.equal(r.windowOpen.still, r.clicks.still, 'window.open navigated nothing')
  assert.equal(r.navigateAway, r.clicks.still, 'a navigation to another address leaves the web UI on screen')
  assert.deepEqual([...handler.opened()].sort(), expectedOpened)
  assert.equal(r.fallback.status, 200)
  assert.equal(r.fallback.type, 'text/html')
  assert.equal(r.fallback.startPage, true)
  assert.ok(r.fallback.csp.startsWith("default-src 'self'; connect-src 'self' http: https: ws: wss:;"), r.fallback.csp)
  assert.match(r.fallback.csp, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/)

  // The preflight, then the request, each with the shell's origin; the token only on the request.
  const ping = api.seen.filter((s) => s.url === '/api/v1/ping')
  assert.deepEqual(
    ping.map((s) => s.method),
    ['OPTIONS', 'GET'],
  )
  for (const s of ping) assert.equal(s.headers.origin, ORIGIN)
  assert.match(ping[0].headers['access-control-request-headers'], /authorization/)
  assert.equal(ping[1].headers.authorization, 'Bearer window-test')

  assert.deepEqual(mainWindow, { title: 'Velmora', size: [1024, 768], min: [960, 600] })
  assert.equal(r.save, 'clicked')
  assert.deepEqual(saveDialog, { open: true, home: [] }, 'the save dialog asks where the file goes; nothing is saved meanwhile')
  assert.ok(existsSync(first.screenshot) && statSync(first.screenshot).size > 0, 'a screenshot was kept')

  // Second start on the same profile: the environment beats the option, storage survived, the
  // reload keys reload, and the page's dialogs carry the application's title.
  const second = await runShell({
    args: ['--api-base=http://127.0.0.1:9/ignored/api/v1'],
    env: { TARNOVELI_API_BASE: `${api.base}/api/v2 ` },
    script: restartScript,
    folders,
    screenshotName: 'shell-window-restart.png',
  })
  const s = second.result
  assert.ok(s, `the page never reported on restart\nstderr:\n${second.stderr}`)
  assert.deepEqual(s.apiBase, { api_base: `${api.base}/api/v2 ` })
  assert.deepEqual(s.storedBefore, { local: '本机' })
  assert.deepEqual(s.idbBefore, { n: 42 })
  assert.equal(s.loads, 3, 'F5 and Ctrl+R each reloaded the page')
  assert.ok(s.href.startsWith(`${ORIGIN}/index.html`), s.href)
  assert.deepEqual(s.dialogs, [
    ['alert', 'Return', 'Velmora', null],
    ['confirm', 'Return', 'Velmora', true],
    ['confirm', 'Escape', 'Velmora', false],
    ['prompt', 'Return', 'Velmora', '小米'],
    ['prompt', 'Escape', 'Velmora', null],
  ])

  // The page stores a value and at once the shell is ended; the next start finds it. WebKit writes
  // a page's storage to disk about half a second after the page sets it.
  const endings = [
    ['SIGTERM', null],
    [
      'the window closed',
      async ({ pid, display }) => {
        closeWindow(display, mainWindowLine(display).line.trim().split(/\s+/)[0])
        await waitFor(() => !running(pid), 20000, 'the shell to leave once its window closed')
      },
    ],
  ]
  const lastWrite = (ending) => String.raw`
window.addEventListener('load', () => {
  const before = localStorage.getItem('tv-last-write')
  localStorage.setItem('tv-last-write', ${JSON.stringify(ending)})
  report({ done: true, before })
})`
  const before = []
  for (const [ending, beforeStop] of [...endings, ['', null]]) {
    const run = await runShell({ script: lastWrite(ending), folders, screenshotName: null, beforeStop })
    assert.ok(run.result, `the page never reported\nstderr:\n${run.stderr}`)
    before.push(run.result.before)
  }
  assert.deepEqual(before, [null, ...endings.map(([ending]) => ending)])
  console.log('shell window: 5 passed, 0 failed')
} finally {
  api.server.close()
}
