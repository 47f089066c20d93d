// The store's transactions on Chromium's real IndexedDB: every read-then-write must finish inside its
// transaction there, where an await on anything but a request commits it early.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Browser } from 'playwright-core'
import { build } from 'vite'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { launchChromium } from '../chromium'

const here = path.dirname(fileURLToPath(import.meta.url))
let outDir: string
let server: Server
let browser: Browser
let origin: string

beforeAll(async () => {
  outDir = mkdtempSync(path.join(tmpdir(), 'store-in-chromium-'))
  await build({
    root: path.join(here, 'chromium'),
    base: './',
    configFile: false,
    logLevel: 'silent',
    resolve: { alias: { '@': path.resolve(here, '../../src') } },
    build: { outDir, emptyOutDir: true, minify: false },
  })
  server = createServer((request, response) => {
    const name = new URL(request.url ?? '/', 'http://x').pathname.replace(/^\/+/, '') || 'index.html'
    const file = path.join(outDir, path.normalize(name))
    if (!file.startsWith(outDir)) return void response.writeHead(404).end()
    let body: Buffer
    try {
      body = readFileSync(file)
    } catch {
      return void response.writeHead(404).end()
    }
    response.writeHead(200, { 'Content-Type': file.endsWith('.js') ? 'text/javascript' : 'text/html' }).end(body)
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`
  browser = await launchChromium()
}, 60_000)

afterAll(async () => {
  await browser?.close()
  server?.close()
  if (outDir) rmSync(outDir, { recursive: true, force: true })
})

it("writes, pushes, merges and uploads on Chromium's IndexedDB", async () => {
  const page = await (await browser.newContext()).newPage()
  const errors: string[] = []
  page.on('pageerror', (error) => errors.push(error.message))
  await page.goto(`${origin}/index.html`)
  await page.waitForFunction(() => typeof window.scenario === 'function')
  const seen = await page.evaluate(() => window.scenario())
  expect(errors).toEqual([])
  expect(seen.coalesced).toEqual([['create', 'C']])
  expect(seen.acceptedRow).toMatchObject({ name: 'C', dirty: 0, base_revision: 1 })
  expect(seen.neverAcceptedRemoved).toEqual([null, 0])
  expect(seen.batch).toEqual(['DataCloneError', null, ['p1', 'l1']])
  expect(seen.afterInFlight).toEqual([
    ['l1', 'update', 3],
    ['p1', 'delete', 2],
  ])
  expect(seen.drained).toBe(0)
  expect(seen.tombstone).toMatchObject({ deleted_at: expect.any(String), dirty: 0 })
  expect(seen.prefMoved).toEqual([null, 'forest'])
  expect(seen.pulled).toMatchObject({ applied: expect.any(Number) })
  expect(seen.children).toEqual(['from another device'])
  expect(seen.upload).toMatchObject({ conflicts: 0 })
}, 60_000)
