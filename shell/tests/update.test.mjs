// The real shell updates itself under Xvfb. A key pair made here signs a newer build of the shell;
// a loopback https server offers it. The shell refuses a tampered package, a signature of another
// key id and a bad global signature, leaving its program untouched, then installs the good package
// by rename and relaunches into the new version. A server with nothing published (404, 410, an empty
// answer, null, {}) offers no update; a failing one is refused in Chinese. Its cache folder's name
// is not UTF-8: a package downloaded there is answered with the path, the bad bytes replaced.
import assert from 'node:assert/strict'
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto'
import { chmodSync, copyFileSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { machine } from 'node:os'
import path from 'node:path'
import { binDir } from '../../e2e/lib/harness.mjs'
import { loopbackHttps, privateFolders, runShell } from '../../e2e/lib/shell-harness.mjs'

const folders = privateFolders()
const work = path.join(folders.root, 'update')
mkdirSync(path.join(work, 'app'), { recursive: true })

// The running program is a copy, so the build's own file is never replaced.
const program = path.join(work, 'app', 'tarnoveli')
copyFileSync(path.join(binDir, 'tarnoveli-test-shell'), program)
chmodSync(program, 0o755)
const original = readFileSync(program)
const next = readFileSync(process.env.TARNOVELI_NEXT_SHELL)

// Minisign with a key made for this run.
const { publicKey, privateKey } = generateKeyPairSync('ed25519')
const keyId = randomBytes(8)
const rawPublic = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url')
const keyFile = path.join(work, 'update-key.pub')
writeFileSync(keyFile, `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), keyId, rawPublic]).toString('base64')}\n`)
function minisign(bytes, { id = keyId, breakGlobal = false } = {}) {
  const digest = createHash('blake2b512').update(bytes).digest()
  const signature = sign(null, digest, privateKey)
  // The release it is: the shell installs only the version and platform the signature names.
  const comment = `timestamp:1 file:tarnoveli version:9.9.9 platform:linux-${machine()}`
  const global = sign(null, Buffer.concat([signature, Buffer.from(comment)]), privateKey)
  if (breakGlobal) global[0] ^= 1
  return (
    'untrusted comment: signature from a test key\n' +
    `${Buffer.concat([Buffer.from('ED'), id, signature]).toString('base64')}\n` +
    `trusted comment: ${comment}\n${global.toString('base64')}\n`
  )
}
const tampered = Buffer.from(next)
tampered[tampered.length >> 1] ^= 1

// Each attempt is offered until the page reports its refusal; the key id and the global signature
// are refused before the package is fetched.
const attempts = [
  { name: 'tampered', body: tampered, signature: minisign(next) },
  { name: 'wrong key id', body: next, signature: minisign(next, { id: randomBytes(8) }) },
  { name: 'bad global signature', body: next, signature: minisign(next, { breakGlobal: true }) },
  { name: 'good', body: next, signature: minisign(next) },
]
// The page tells of each refusal; the next check offers the next attempt.
let attemptAt = 0
let intactBeforeGood = null
// What /ota/latest answers, as the page sets it before each check.
const manifests = {
  missing: [404, ''],
  gone: [410, ''],
  empty: [200, ''],
  null: [200, 'null'],
  nothing: [200, '{}'],
  broken: [500, '{}'],
  garbled: [200, '<html>'],
}
let serving = 'offer'

const https = await loopbackHttps(work, (req, res) => {
  const attempt = attempts[Math.min(attemptAt, attempts.length - 1)]
  if (req.url === '/ota/latest' && manifests[serving]) {
    res.statusCode = manifests[serving][0]
    return res.end(manifests[serving][1])
  }
  if (req.url === '/ota/latest') {
    res.setHeader('Content-Type', 'application/json')
    return res.end(
      JSON.stringify({
        version: '9.9.9',
        notes: '测试更新',
        pub_date: '2026-12-16T00:00:00Z',
        platforms: { [`linux-${machine()}`]: { url: `${base}/package/${attemptAt}`, signature: attempt.signature } },
      }),
    )
  }
  if (req.url === '/apk') return res.end(Buffer.alloc(1_000_000, 7))
  if (req.url.startsWith('/package/')) {
    if (attempt.name === 'good') intactBeforeGood = readFileSync(program).equals(original)
    return res.end(attempt.body)
  }
  res.statusCode = 404
  res.end()
})
const { base, cert } = https

// In the first version: decline the start-up check's question, then try each offer in turn and
// relaunch after the one that installs. In the new version: report and end.
const script = String.raw`
window.confirm = () => false
window.addEventListener('load', async () => {
  const api = window.__TARNOVELI__
  const version = await api.app.getVersion()
  if (version !== '1.0.6') return report({ done: true, version })
  await report({ apk: await api.core.invoke('download_ota_apk', { url: '${base}/apk' }).catch((e) => ({ rejected: String(e) })) })
  const checks = {}
  for (const serve of ${JSON.stringify(Object.keys(manifests))}) {
    await report({ serve })
    checks[serve] = await api.updater.check().then((u) => u && u.version, (e) => ({ rejected: String(e) }))
  }
  await report({ serve: 'offer', checks })
  const refusals = []
  for (let i = 0; i < 4; i++) {
    const update = await api.updater.check()
    if (!update) return report({ done: true, error: 'no update offered', refusals })
    try {
      await update.downloadAndInstall()
    } catch (error) {
      refusals.push(String(error))
      await report({ refused: String(error) })
      continue
    }
    await report({ installed: update.version, notes: update.notes, refusals })
    await api.process.relaunch()
  }
  report({ done: true, error: 'never installed', refusals })
})
`
// The shell starts with a cache folder whose name holds the bytes FF FE, which no UTF-8 text has.
// WebKit cannot name such a folder and keeps its own cache in the working folder instead, so the
// shell runs in the test's folder, not the checkout.
const oddCache = (cache) => Buffer.concat([Buffer.from(`${cache}/gro`), Buffer.from([0xff, 0xfe]), Buffer.from('e')])
const starter = path.join(work, 'start-shell')
writeFileSync(starter, `#!/bin/sh\ncd "${work}" || exit 1\nXDG_CACHE_HOME="$XDG_CACHE_HOME/gro$(printf '\\377\\376')e" exec "${program}" "$@"\n`)
chmodSync(starter, 0o755)
try {
  const run = await runShell({
    binary: starter,
    env: {
      TARNOVELI_TEST_UPDATE_ENDPOINT: `${base}/ota/latest`,
      TARNOVELI_TEST_UPDATE_CA: cert,
      TARNOVELI_TEST_UPDATE_KEY: keyFile,
    },
    script,
    folders,
    keepFolders: true,
    timeoutMs: 120000,
    screenshotName: 'shell-update.png',
    onReport: (data) => {
      if (data.serve) serving = data.serve
      if (data.refused) attemptAt++
    },
  })
  const apk = run.reports.map((r) => r.data).find((d) => d.apk)?.apk
  const expectedStart = `${folders.env.XDG_CACHE_HOME}/gro\uFFFD\uFFFDe/`
  assert.ok(
    typeof apk === 'string' && apk.startsWith(expectedStart) && apk.endsWith('/tarnoveli-update.apk'),
    `the package path: ${JSON.stringify(apk)}\n${run.stderr}`,
  )
  const stored = Buffer.concat([oddCache(folders.env.XDG_CACHE_HOME), Buffer.from(apk.slice(expectedStart.length - 1))])
  assert.equal(statSync(stored).size, 1_000_000)
  const installed = run.reports.map((r) => r.data).find((d) => d.installed)
  assert.ok(installed, `nothing was installed\n${JSON.stringify(run.reports)}\n${run.stderr}`)
  assert.deepEqual(run.reports.map((r) => r.data).find((d) => d.checks)?.checks, {
    missing: null,
    gone: null,
    empty: null,
    null: null,
    nothing: null,
    broken: { rejected: '更新服务器出错（HTTP 500），请稍后再试' },
    garbled: { rejected: '更新信息无法读取' },
  })
  assert.deepEqual(installed.refusals, ['更新包与签名不符，可能已损坏或被篡改', '更新包不是用本应用的密钥签名的', '更新包签名的附加信息与签名不符'])
  assert.equal(installed.installed, '9.9.9')
  assert.equal(installed.notes, '测试更新')
  assert.equal(intactBeforeGood, true, 'the refused packages left the program as it was')
  assert.deepEqual(run.result, { done: true, version: '9.9.9' }, `${JSON.stringify(run.reports)}\n${run.stderr}`)
  assert.ok(readFileSync(program).equals(next), 'the program file is the new version')
  assert.equal(statSync(program).mode & 0o777, 0o755)
  console.log('shell update: 1 passed, 0 failed')
} finally {
  https.close()
  rmSync(folders.root, { recursive: true, force: true })
}
