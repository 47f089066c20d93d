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

/**
 * Writes what every page of the context says while the journey runs (its console, its uncaught
 * errors, its failed requests and its navigations, each with the seconds since the trail began) to
 * the artefact `<name>-console.log`, line by line, so a journey that fails leaves what its page did.
 */
export function keepTrail(context, name) {
  const file = artifactPath(`${name}-console.log`)
  writeFileSync(file, '')
  const began = Date.now()
  const note = (line) => appendFileSync(file, `${((Date.now() - began) / 1000).toFixed(2)} ${line}\n`)
  const watch = (page) => {
    page.on('console', (message) => note(`console.${message.type()}: ${message.text()}`))
    page.on('pageerror', (error) => note(`page error: ${error.stack || error}`))
    page.on('requestfailed', (request) => note(`request failed: ${request.method()} ${request.url()} ${request.failure()?.errorText}`))
    page.on('framenavigated', (frame) => frame === page.mainFrame() && note(`at ${frame.url()}`))
  }
  context.pages().forEach(watch)
  context.on('page', watch)
}

/** Saves the screen of a journey's page as it failed, as the artefact `<name>-failed.png`; never throws. */
export async function saveFailedScreen(page, name) {
  await page.screenshot({ path: artifactPath(`${name}-failed.png`), fullPage: true }).catch(() => {})
}

// On a starved two-core machine a page can take longer than Playwright's 30 s to draw; every
// context a journey opens waits this long for an element or a navigation before it fails.
const PAGE_WAIT_MS = 90000

export async function launchBrowser(options = {}) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs, ...options })
  const open = browser.newContext.bind(browser)
  browser.newContext = async (contextOptions) => {
    const context = await open(contextOptions)
    context.setDefaultTimeout(PAGE_WAIT_MS)
    context.setDefaultNavigationTimeout(PAGE_WAIT_MS)
    return context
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
