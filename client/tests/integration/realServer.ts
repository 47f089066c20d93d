// The real tarnoveli-server on a free loopback port with a fresh data folder, and accounts registered
// through its mail spool.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..')
export const serverBinary = path.join(process.env.TARNOVELI_BIN || path.join(repoRoot, 'build/bin'), 'tarnoveli-server')

/** Without TARNOVELI_BIN (a plain `vitest run` before any build) there is nothing to test against. */
export const serverAvailable = Boolean(process.env.TARNOVELI_BIN) || existsSync(serverBinary)

export interface RealServer {
  apiBase: string
  dataDir: string
  latestCode(email: string): string
  stop(): Promise<void>
}

export async function startRealServer(): Promise<RealServer> {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'tarnoveli-client-it-'))
  const child: ChildProcess = spawn(serverBinary, ['--listen', '127.0.0.1:0', '--data-dir', dataDir, '--web-root', dataDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let stderr = ''
  child.stderr!.on('data', (chunk) => (stderr += chunk))
  const origin = await new Promise<string>((resolve, reject) => {
    let stdout = ''
    const timer = setTimeout(() => reject(new Error(`server did not start\n${stderr}`)), 20_000)
    child.stdout!.on('data', (chunk) => {
      stdout += chunk
      const match = /tarnoveli-server listening on (http:\/\/\S+)/.exec(stdout)
      if (match) {
        clearTimeout(timer)
        resolve(match[1]!)
      }
    })
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`server exited with ${code}\n${stderr}`))
    })
  })
  return {
    apiBase: `${origin}/api/v1`,
    dataDir,
    latestCode(email) {
      const spool = path.join(dataDir, 'mail-spool.jsonl')
      const mails = existsSync(spool)
        ? readFileSync(spool, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line) as { to: string; text: string })
        : []
      const text = mails.filter((mail) => mail.to === email).at(-1)?.text ?? ''
      const code = /\b(\d{6})\b/.exec(text)?.[1]
      if (!code) throw new Error(`no code mailed to ${email}`)
      return code
    },
    async stop() {
      child.kill('SIGTERM')
      await new Promise((resolve) => child.once('exit', resolve))
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}
