// Shared pieces of the browser journeys: the real server on a fresh SQLite folder, Debian's Chromium,
// and the artefact folder.
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
export const binDir = process.env.TARNOVELI_BIN || path.join(repoRoot, 'build/bin')

// playwright-core is installed with the web UI's packages.
const requireFromClient = createRequire(path.join(repoRoot, 'client/package.json'))
const { chromium } = requireFromClient('playwright-core')

// Chromium's switches for every run here, also read by the web UI's suites that measure in Chromium.
export const chromiumArgs = JSON.parse(readFileSync(new URL('./chromiumArgs.json', import.meta.url), 'utf8'))

export function artifactPath(name) {
  const dir = process.env.TARNOVELI_ARTIFACTS || path.join(repoRoot, 'test-artifacts')
  mkdirSync(dir, { recursive: true })
  return path.join(dir, name)
}

/** Starts tarnoveli-server on a free loopback port with a fresh data folder. */
export async function startServer({ args = [], env = {}, timeoutMs = 20000 } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'tarnoveli-e2e-'))
  const child = spawn(
    path.join(binDir, 'tarnoveli-server'),
    ['--listen', '127.0.0.1:0', '--data-dir', dataDir, '--web-root', path.join(repoRoot, 'client/dist'), ...args],
    { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] },
  )
  let stderr = ''
  child.stderr.on('data', (chunk) => {
    stderr += chunk
  })
  const origin = await new Promise((resolve, reject) => {
    let stdout = ''
    const timer = setTimeout(() => reject(new Error(`server did not start in time\n${stderr}`)), timeoutMs)
    child.stdout.on('data', (chunk) => {
      stdout += chunk
      const m = stdout.match(/tarnoveli-server listening on (http:\/\/\S+)/)
      if (m) {
        clearTimeout(timer)
        resolve(m[1])
      }
    })
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`server exited with ${code}\n${stderr}`))
    })
  })
  const spool = path.join(dataDir, 'mail-spool.jsonl')
  return {
    origin,
    apiBase: `${origin}/api/v1`,
    dataDir,
    /** Every mail sent to this address so far, oldest first. */
    readMail(to) {
      if (!existsSync(spool)) return []
      return readFileSync(spool, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line))
        .filter((mail) => !to || mail.to === to)
    },
    /** The 6-digit code of the newest mail to this address. */
    latestCode(to) {
      const mails = this.readMail(to)
      const m = mails.length ? mails[mails.length - 1].text.match(/\b(\d{6})\b/) : null
      if (!m) throw new Error(`no code mailed to ${to}`)
      return m[1]
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM')
        await new Promise((resolve) => child.once('exit', resolve))
      }
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}

// The journey's name, from its file: the prefix of the artefacts every journey keeps.
export const journeyName = path.basename(process.argv[1] ?? 'journey').replace(/(\.e2e)?\.mjs$/, '')

let trailFile = null
let trailBegan = 0

/**
 * Appends a line to the journey's trail, the artefact `<journey>-console.log` (begun afresh by the
 * first line of the run), with the seconds since the trail began: what the pages said and did, so
 * that a journey that fails leaves it.
 */
export function noteTrail(line) {
  if (!trailFile) {
    trailFile = artifactPath(`${journeyName}-console.log`)
    writeFileSync(trailFile, '')
    trailBegan = Date.now()
  }
  appendFileSync(trailFile, `${((Date.now() - trailBegan) / 1000).toFixed(2)} ${line}\n`)
}

let contextCount = 0

// Every page of the context, into the trail: its console, its uncaught errors, its failed requests
// and its navigations. The lines of a journey's second and later contexts carry their number.
function keepTrail(context) {
  const tag = ++contextCount === 1 ? '' : `(${contextCount}) `
  const note = (line) => noteTrail(`${tag}${line}`)
  const watch = (page) => {
    page.on('console', (message) => note(`console.${message.type()}: ${message.text()}`))
    page.on('pageerror', (error) => note(`page error: ${error.stack || error}`))
    page.on('requestfailed', (request) => note(`request failed: ${request.method()} ${request.url()} ${request.failure()?.errorText}`))
    page.on('framenavigated', (frame) => frame === page.mainFrame() && note(`at ${frame.url()}`))
  }
  context.pages().forEach(watch)
  context.on('page', watch)
}

// The screens of the pages still open when the journey closes its browser; written only when the
// journey fails, as `<journey>-failed.png` (and `-failed-2.png`, ... for more pages). A journey
// closes its browser in its `finally`, before its failure reaches the process.
let lastScreens = []
process.on('exit', (code) => {
  if (code === 0) return
  lastScreens.forEach((png, i) => writeFileSync(artifactPath(`${journeyName}-failed${i ? `-${i + 1}` : ''}.png`), png))
})

async function keepLastScreens(browser) {
  const pages = browser
    .contexts()
    .flatMap((context) => context.pages())
    .filter((page) => page.url() !== 'about:blank')
  const screens = await Promise.all(pages.map((page) => page.screenshot({ fullPage: true }).catch(() => null)))
  lastScreens = screens.filter(Boolean)
}

// On a starved two-core machine a page can take longer than Playwright's 30 s to draw; every
// context a journey opens waits this long for an element or a navigation before it fails.
const PAGE_WAIT_MS = 90000

/** Debian's Chromium; every context it opens keeps the journey's trail, and its close the last screens. */
export async function launchBrowser(options = {}) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs, ...options })
  const open = browser.newContext.bind(browser)
  browser.newContext = async (contextOptions) => {
    const context = await open(contextOptions)
    context.setDefaultTimeout(PAGE_WAIT_MS)
    context.setDefaultNavigationTimeout(PAGE_WAIT_MS)
    keepTrail(context)
    return context
  }
  const close = browser.close.bind(browser)
  browser.close = async (closeOptions) => {
    await keepLastScreens(browser)
    return close(closeOptions)
  }
  return browser
}

/** Polls until fn answers a truthy value; answers it. */
export async function eventually(fn, { timeoutMs = 10000, intervalMs = 100 } = {}) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const value = await fn()
    if (value) return value
    if (Date.now() > end) throw new Error('condition not met in time')
    await new Promise((r) => setTimeout(r, intervalMs))
  }
}
