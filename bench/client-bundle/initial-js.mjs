// The JavaScript a browser must fetch before the sign-in page can show: the entry module named by
// index.html, the sign-in page's own chunk (every page loads with its route) and every module these
// import statically, gzipped. Other chunks behind import() are left out.
import { readFileSync, readdirSync, existsSync } from 'node:fs'
import path from 'node:path'
import { gzipSync } from 'node:zlib'

const dist = path.resolve(process.argv[2] || 'client/dist')
const limitKb = Number(process.env.TARNOVELI_INITIAL_JS_LIMIT_KB || 70)
const html = readFileSync(path.join(dist, 'index.html'), 'utf8')

const entries = [...html.matchAll(/<script[^>]*type="module"[^>]*src="([^"]+)"/g)].map((m) => m[1])
const preloads = [...html.matchAll(/<link[^>]*rel="modulepreload"[^>]*href="([^"]+)"/g)].map((m) => m[1])
if (entries.length === 0) {
  console.error(`no module script in ${path.join(dist, 'index.html')}`)
  process.exit(2)
}

// Static imports in minified output: import"./a.js", import{x}from"./a.js", export*from"./a.js".
const staticImport = /(?:\bimport|\bexport)\s*(?:[\w*{}\s,$]*?\s*from\s*)?["']([^"']+\.js)["']/g

const seen = new Map()
function visit(file) {
  if (seen.has(file)) return
  const text = readFileSync(file)
  seen.set(file, { raw: text.length, gzip: gzipSync(text, { level: 9 }).length })
  for (const m of text.toString('utf8').matchAll(staticImport)) {
    const target = path.resolve(path.dirname(file), m[1])
    if (existsSync(target)) visit(target)
  }
}
const signInPage = readdirSync(path.join(dist, 'assets')).filter((f) => /^LoginPage-[\w-]+\.js$/.test(f))
if (signInPage.length !== 1) {
  console.error(`expected one LoginPage chunk in ${path.join(dist, 'assets')}, found ${signInPage.length}`)
  process.exit(2)
}
for (const ref of [...entries, ...preloads, `assets/${signInPage[0]}`]) visit(path.join(dist, ref.replace(/^\.?\//, '')))

let raw = 0
let gzip = 0
for (const [file, size] of seen) {
  raw += size.raw
  gzip += size.gzip
  console.log(`  ${path.relative(dist, file)}  ${(size.raw / 1024).toFixed(1)} KB, ${(size.gzip / 1024).toFixed(1)} KB gzipped`)
}
const gzipKb = gzip / 1024
console.log(`initial JavaScript of the sign-in route: ${(raw / 1024).toFixed(1)} KB, ${gzipKb.toFixed(1)} KB gzipped`)
console.log(`ratio to the ${limitKb} KB budget: ${(gzipKb / limitKb).toFixed(3)}`)
if (gzipKb > limitKb) {
  console.error(`over budget by ${(gzipKb - limitKb).toFixed(1)} KB`)
  process.exit(1)
}
