// Runs the real desktop shell in a private Xvfb display with its own D-Bus session and its own XDG
// folders, injects a test script into the main window and collects what that script reports.
//
//   const run = await runShell({ args, env, script, timeoutMs })
//   run.result      the report that had `done: true` (or null on time-out)
//   run.reports     every report, in arrival order, as { at, data } (at: ms since the shell started)
//   run.screenshot  PNG of the display, taken before the shell is stopped
// `beforeStop({ pid, display })`, when given, runs after the final report while the shell still runs
// (pid is the D-Bus session wrapper's; the shell is its child). `onReport(data)`, when given, hears
// each report first; the page's `report` promise settles only once what it returns has.
//
// Inside the script, `report(data)` posts a JSON report; `report({ done: true, ... })` ends the run.
// `shell(request)` asks the harness to act on the display as a user would and answers its reply:
// { press: ['F5', 'ctrl+r'] } presses keys; { watchDialog: 'Return' } (asked before the page opens a
// dialog, which blocks the page) waits for the next dialog window and answers it with that key, and
// { dialog: true } then answers { title } of the dialog that was answered.
import assert from 'node:assert/strict'
import { execFile, execFileSync, spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { createServer as createHttpsServer } from 'node:https'
import { chmodSync, existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { artifactPath, binDir, noteTrail } from './harness.mjs'

const xkeys = path.join(path.dirname(fileURLToPath(import.meta.url)), 'xkeys.py')

let runCount = 0

/** Starts Xvfb on a free display; resolves with { display, stop }. */
export async function startXvfb({ width = 1280, height = 900 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  })
  let stderr = ''
  xvfb.stderr.on('data', (c) => (stderr += c))
  const display = await new Promise((resolve, reject) => {
    let out = ''
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start\n${stderr}`)), 15000)
    xvfb.stdio[3].on('data', (chunk) => {
      out += chunk
      if (out.includes('\n')) {
        clearTimeout(timer)
        resolve(`:${out.trim()}`)
      }
    })
    xvfb.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`Xvfb exited with ${code}\n${stderr}`))
    })
  })
  return {
    display,
    stop: () =>
      new Promise((resolve) => {
        if (xvfb.exitCode !== null) return resolve()
        xvfb.once('exit', resolve)
        xvfb.kill('SIGTERM')
      }),
  }
}

/**
 * Page-side helpers for test scripts: wait for a condition (sync or async), type into a Vue-bound box,
 * find a button by its label, sign in on the sign-in page (the caller waits for where it leads), and
 * `journey(steps, context)`, which runs the steps and reports a failure as the final report, with the
 * route and `context()` (by default the start of the page's HTML).
 */
export const pageHelpers = `
const until = async (fn, ms = 30000) => {
  const end = Date.now() + ms
  for (;;) {
    const value = await fn()
    if (value) return value
    if (Date.now() > end) throw new Error('timed out waiting for ' + fn)
    await new Promise((r) => setTimeout(r, 100))
  }
}
const type = (selector, value) => {
  const box = document.querySelector(selector)
  box.value = value
  box.dispatchEvent(new Event('input', { bubbles: true }))
}
const button = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label)
const signIn = async (account, password) => {
  await until(() => document.querySelector('.login-page'))
  type('input[name=account]', account)
  type('input[name=password]', password)
  document.querySelector('button.login-submit').click()
}
const shell = (request) => report({ shell: request }).then((r) => r.json())
const journey = (steps, context = () => ({ html: document.body.innerHTML.slice(0, 2000) })) =>
  (async () => {
    try {
      await steps()
    } catch (e) {
      report({ done: true, failure: String(e), route: location.hash, ...context() })
    }
  })()
`

/** Fresh private folders for one run: HOME and the XDG folders. */
export function privateFolders(root = mkdtempSync(path.join(tmpdir(), 'tarnoveli-shell-'))) {
  const dirs = {
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
  }
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true })
  chmodSync(dirs.XDG_RUNTIME_DIR, 0o700)
  return { root, env: dirs }
}

/**
 * Makes a recorder the default program of the private folders for web, mail and phone addresses, so
 * that a test sees what the shell handed to the system: `opened()` answers the addresses so far, in
 * the order they arrived. Wait for them in `beforeStop`: the recorder runs beside the shell.
 */
export function recordOpenedAddresses(folders) {
  const log = path.join(folders.root, 'opened.txt')
  const recorder = path.join(folders.root, 'record-open')
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`)
  chmodSync(recorder, 0o755)
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`)
  const applications = path.join(folders.env.XDG_DATA_HOME, 'applications')
  mkdirSync(applications, { recursive: true })
  writeFileSync(
    path.join(applications, 'tarnoveli-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=${recorder} %u\nMimeType=${schemes.join(';')};\n`,
  )
  writeFileSync(
    path.join(folders.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `${s}=tarnoveli-test-opener.desktop\n`).join('')}`,
  )
  return { opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []) }
}

/** Resolves once `fn()` is true, checking every 50 ms; rejects after `ms`. */
export async function waitFor(fn, ms = 15000, what = String(fn)) {
  const end = performance.now() + ms
  while (!fn()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}

/**
 * Answers for the test shell's stand-in for the save dialog, taken in order: '' cancels, a folder
 * ending in '/' takes the page's file name, anything else is the path. Pass `env` to the run;
 * `asked()` lists what the shell asked so far, as [name, folder].
 */
export function saveDialogAnswers(folders, answers) {
  const file = path.join(folders.root, 'save-answers.txt')
  writeFileSync(file, answers.map((answer) => `${answer}\n`).join(''))
  const asked = () =>
    existsSync(`${file}.asked`)
      ? readFileSync(`${file}.asked`, 'utf8')
          .split('\n')
          .filter(Boolean)
          .map((line) => line.split('\t'))
      : []
  return { env: { TARNOVELI_TEST_SAVE_ANSWERS: file }, asked }
}

/**
 * An https server on loopback with a certificate made for it in `folder`, which the test shell's
 * updater and package download trust when TARNOVELI_TEST_UPDATE_CA names `cert`; resolves with
 * { base, cert, close }.
 */
export async function loopbackHttps(folder, handler) {
  const cert = path.join(folder, 'cert.pem')
  const key = path.join(folder, 'key.pem')
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-nodes',
      '-days',
      '1',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
      '-keyout',
      key,
      '-out',
      cert,
    ],
    { stdio: 'ignore' },
  )
  const server = createHttpsServer({ cert: readFileSync(cert), key: readFileSync(key) }, handler)
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { base: `https://127.0.0.1:${server.address().port}`, cert, close: () => server.close() }
}

/** Asks the window (an X id) to close, as a window manager does for the user's close button. */
export function closeWindow(display, window) {
  execFileSync('/usr/bin/python3', [xkeys, display, '--close', window])
}

/** Presses key chords ("F5", "ctrl+r", "Return") on the display, into `window` when given. */
export function pressKeys(display, chords, window = null) {
  execFileSync('/usr/bin/python3', [xkeys, display, ...(window ? ['--window', window] : []), ...chords])
}

// Waits for the next dialog (a shown window that belongs to another one) not answered before,
// answers it with the key and resolves with its { id, title }, or { error }.
function answerDialog(display, chord, answered) {
  return new Promise((resolve) => {
    execFile('/usr/bin/python3', [xkeys, display, '--dialog', [...answered].join(','), chord], (error, stdout) => {
      if (error) return resolve({ error: String(error) })
      const shown = JSON.parse(stdout)
      if (shown.id) answered.add(shown.id)
      resolve(shown)
    })
  })
}

async function shellRequest(request, display, pending) {
  if (request.press) pressKeys(display, request.press)
  pending.answered ??= new Set()
  if (request.watchDialog) pending.dialog = answerDialog(display, request.watchDialog, pending.answered)
  if (request.dialog) return (await pending.dialog) ?? { error: 'no dialog was watched for' }
  return {}
}

function reportServer(onReport) {
  const server = createServer((req, res) => {
    // The page is on the shell's own origin: answer its CORS preflight and its plain POSTs.
    res.setHeader('Access-Control-Allow-Origin', '*')
    res.setHeader('Access-Control-Allow-Headers', '*')
    if (req.method === 'OPTIONS') return res.end()
    let body = ''
    req.on('data', (c) => (body += c))
    req.on('end', async () => {
      let data
      try {
        data = JSON.parse(body)
      } catch (error) {
        data = { harnessError: `bad report: ${error.message}`, body }
      }
      let answer
      try {
        answer = await onReport(data)
      } catch (error) {
        onReport({ done: true, failure: `the test's report hook failed: ${error.message}` })
      }
      res.end(JSON.stringify(answer ?? {}))
    })
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

/** Resolves with what `promise` resolves with, or with null once `ms` have passed. */
function within(promise, ms) {
  let timer
  const ceiling = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)))
  return Promise.race([promise, ceiling]).finally(() => clearTimeout(timer))
}

/** Whether the process still runs. */
export function running(pid) {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

function signal(pid, name) {
  try {
    process.kill(pid, name)
  } catch {
    // already gone
  }
}

// The shell's pid: the child of the D-Bus session wrapper that is not its bus.
function shellIn(wrapper) {
  try {
    const children = readFileSync(`/proc/${wrapper}/task/${wrapper}/children`, 'utf8').split(' ').filter(Boolean)
    const shell = children.find((child) => readFileSync(`/proc/${child}/comm`, 'utf8').trim() !== 'dbus-daemon')
    return shell ? Number(shell) : null
  } catch {
    return null
  }
}

/**
 * The start of every test script: `report`, and what the shell's page says and does (from the
 * script's start on, as far as the page shows it: its console, its errors, its fetches that fail and
 * its routes) into the journey's trail, as the browser journeys' pages keep theirs.
 */
const pageTrail = (reportUrl) => `
const report = ((post) => (data) => post(${JSON.stringify(reportUrl)}, { method: 'POST', body: JSON.stringify(data) }))(window.fetch.bind(window))
{
  const note = (line) => void report({ trail: line }).catch(() => {})
  const text = (value) => (value instanceof Error ? value.stack || String(value) : typeof value === 'object' ? JSON.stringify(value) : String(value))
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level]
    console[level] = (...args) => {
      note('console.' + level + ': ' + args.map(text).join(' '))
      original.apply(console, args)
    }
  }
  const fetched = window.fetch.bind(window)
  window.fetch = (input, init) =>
    fetched(input, init).catch((error) => {
      note('request failed: ' + (init?.method || input?.method || 'GET') + ' ' + (input?.url || input) + ' ' + error)
      throw error
    })
  window.addEventListener('error', (e) => {
    if (e.target !== window) return note('request failed: ' + (e.target.src || e.target.href))
    note('page error: ' + text(e.error || e.message))
    report({ pageError: String(e.message) })
  }, true)
  window.addEventListener('unhandledrejection', (e) => note('page error: ' + text(e.reason)))
  // the page's router moves through history.pushState and replaceState, which send no event
  const at = () => note('at ' + location.href)
  for (const name of ['pushState', 'replaceState']) {
    const original = history[name].bind(history)
    history[name] = (...args) => {
      original(...args)
      at()
    }
  }
  at()
  window.addEventListener('hashchange', at)
}
`

/** Runs the shell as `runShell` does; answers the script's final report, failing when none came or it names a failure. */
export async function runShellJourney(options) {
  const run = await runShell(options)
  assert.ok(run.result, `no report from the shell\n${run.stderr}`)
  assert.equal(run.result.failure, undefined, `${JSON.stringify(run.result)}\n${run.stderr}`)
  return run.result
}

/**
 * Starts `<bin>/tarnoveli-test-shell` (the shell that runs the probe script; or `binary`) with
 * `args`, `env` and the test `script`, and resolves once the script reports `done: true` or `timeoutMs` passes.
 */
export async function runShell({
  args = [],
  env = {},
  script = '',
  timeoutMs = 60000,
  binary = path.join(binDir, 'tarnoveli-test-shell'),
  folders = null,
  screenshotName = `shell-window-${process.pid}-${++runCount}.png`,
  keepFolders = false,
  beforeStop = null,
  onReport = null,
} = {}) {
  const own = folders ?? privateFolders()
  const reports = []
  let startedAt = 0
  let finish
  const finished = new Promise((resolve) => (finish = resolve))
  const pending = {}
  let display = null
  noteTrail(`(shell) starts ${path.basename(binary)} ${args.join(' ')}`)
  const server = await reportServer(async (data) => {
    if (data && data.trail) return noteTrail(`(shell) ${data.trail}`)
    if (data && data.shell) return shellRequest(data.shell, display, pending)
    reports.push({ at: performance.now() - startedAt, data })
    if (onReport && !data?.done) await onReport(data)
    if (data && data.done) finish(data)
  })
  const reportUrl = `http://127.0.0.1:${server.address().port}/report`
  const scriptPath = path.join(own.root, 'test-script.js')
  writeFileSync(scriptPath, `${pageTrail(reportUrl)}\n${script}`)

  const xvfb = await startXvfb()
  display = xvfb.display
  let stdout = ''
  let stderr = ''
  startedAt = performance.now()
  const shell = spawn('dbus-run-session', ['--', binary, ...args], {
    env: {
      ...process.env,
      ...own.env,
      DISPLAY: xvfb.display,
      WAYLAND_DISPLAY: '',
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
      // Xvfb has no GPU: without this the page is composited through GL and the screenshot of the
      // display shows an empty window even though the page has rendered.
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      TARNOVELI_TEST_SCRIPT: scriptPath,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  })
  shell.stdout.on('data', (c) => (stdout += c))
  shell.stderr.on('data', (c) => (stderr += c))
  const exited = new Promise((resolve) => shell.on('exit', (code, signal) => resolve({ code, signal })))

  let timeout
  const timer = new Promise((resolve) => (timeout = setTimeout(() => resolve(null), timeoutMs)))
  const result = await Promise.race([finished, timer, exited.then(() => null)])
  clearTimeout(timeout)

  if (beforeStop && result && shell.exitCode === null) await beforeStop({ pid: shell.pid, display: xvfb.display })
  const screenshot = screenshotName ? artifactPath(screenshotName) : null
  if (screenshot && shell.exitCode === null) {
    await new Promise((resolve) => {
      const grab = spawn('import', ['-display', xvfb.display, '-window', 'root', screenshot], { stdio: 'ignore' })
      grab.on('exit', resolve)
      grab.on('error', resolve)
    })
  }
  const pid = shell.pid
  // The shell alone is asked to end (SIGTERM): it closes its window and waits for WebKit's processes
  // to write the page's storage and leave, and its bus follows. A SIGTERM to the whole group at once
  // would end WebKit's network process too, before it has written the page's last half second of
  // storage. What is left of the group then (the accessibility bus) holds nothing of the run.
  const shellPid = shellIn(pid)
  if (shellPid) signal(shellPid, 'SIGTERM')
  await within(exited, 20000)
  signal(-pid, 'SIGKILL')
  const exit = await exited
  await xvfb.stop()
  server.close()
  if (!keepFolders && !folders) rmSync(own.root, { recursive: true, force: true })
  return { result, reports, screenshot, stdout, stderr, exit, folders: own }
}
