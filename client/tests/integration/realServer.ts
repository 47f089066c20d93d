// The real tarnoveli-server on a free loopback port with a fresh data folder, and accounts registered
// through its mail spool.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { chmodSync, chownSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir, userInfo } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..')
export const serverBinary = path.join(process.env.TARNOVELI_BIN || path.join(repoRoot, 'build/bin'), 'tarnoveli-server')

/** Without TARNOVELI_BIN (a plain `vitest run` before any build) there is nothing to test against. */
export const serverAvailable = Boolean(process.env.TARNOVELI_BIN) || existsSync(serverBinary)

export interface RealServer {
  /** Changes when the server is started again (kill9AndRestart). */
  apiBase: string
  dataDir: string
  latestCode(email: string): string
  /** Ends the process with SIGKILL (no clean shutdown) and starts it again on the same data. */
  kill9AndRestart(): Promise<void>
  stop(): Promise<void>
}

function spawnServer(args: string[]): Promise<{ child: ChildProcess; origin: string }> {
  const child: ChildProcess = spawn(serverBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] })
  let stderr = ''
  child.stderr!.on('data', (chunk) => (stderr += chunk))
  return new Promise((resolve, reject) => {
    let stdout = ''
    const timer = setTimeout(() => reject(new Error(`server did not start\n${stderr}`)), 20_000)
    child.stdout!.on('data', (chunk) => {
      stdout += chunk
      const match = /tarnoveli-server listening on (http:\/\/\S+)/.exec(stdout)
      if (match) {
        clearTimeout(timer)
        resolve({ child, origin: match[1]! })
      }
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`server exited with ${code}\n${stderr}`))
    })
  })
}

const exited = (child: ChildProcess) =>
  new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve(null) : child.once('exit', resolve)))

/** `args`: further settings, e.g. ['--pushes-per-minute', '0']. */
export async function startRealServer(database?: string, args: string[] = []): Promise<RealServer> {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'tarnoveli-client-it-'))
  const databaseArgs = database ? ['--database', database] : []
  const settings = ['--listen', '127.0.0.1:0', '--data-dir', dataDir, '--web-root', dataDir, ...databaseArgs, ...args]
  let { child, origin } = await spawnServer(settings)
  const server: RealServer = {
    apiBase: `${origin}/api/v1`,
    dataDir,
    latestCode(email) {
      const spool = path.join(dataDir, 'mail-spool.jsonl')
      const mails = existsSync(spool)
        ? readFileSync(spool, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((line) => JSON.parse(line) as { to: string; text: string })
        : []
      const text = mails.filter((mail) => mail.to === email).at(-1)?.text ?? ''
      const code = /\b(\d{6})\b/.exec(text)?.[1]
      if (!code) throw new Error(`no code mailed to ${email}`)
      return code
    },
    async kill9AndRestart() {
      child.kill('SIGKILL')
      await exited(child)
      ;({ child, origin } = await spawnServer(settings))
      server.apiBase = `${origin}/api/v1`
    },
    async stop() {
      child.kill('SIGTERM')
      await exited(child)
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
  return server
}

const PG_BIN = '/usr/lib/postgresql/15/bin/'

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer()
    probe.once('error', reject)
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as { port: number }
      probe.close(() => resolve(port))
    })
  })
}

export const postgresAvailable = existsSync(`${PG_BIN}initdb`)

/** A throwaway PostgreSQL cluster on a free loopback port; initdb refuses root, so root runs it as postgres. */
export async function startPgCluster(): Promise<{ url: string; newDatabase(): Promise<string>; stop(): void }> {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnoveli-client-pg-'))
  const asOwner = (command: string[]) => (userInfo().uid === 0 ? ['/usr/sbin/runuser', '-u', 'postgres', '--', ...command] : command)
  if (userInfo().uid === 0) {
    const owner = execFileSync('id', ['-u', 'postgres']).toString().trim()
    const group = execFileSync('id', ['-g', 'postgres']).toString().trim()
    chownSync(root, Number(owner), Number(group))
    chmodSync(root, 0o700)
  }
  const run = (command: string[]) => execFileSync(command[0]!, command.slice(1), { stdio: 'pipe' })
  const stopCommand = asOwner([`${PG_BIN}pg_ctl`, '-D', `${root}/data`, '-m', 'immediate', 'stop'])
  // A killed test process (a run stopped, a suite past its ceiling) never calls stop(): this watcher,
  // in a session of its own, stops the cluster and removes its folder once its input closes, which
  // the kernel does when this process ends however it ends.
  const watcher = spawn('/bin/sh', ['-c', 'cat >/dev/null; "$@" >/dev/null 2>&1; rm -rf "$0"', root, ...stopCommand], {
    detached: true,
    stdio: ['pipe', 'ignore', 'ignore'],
  })
  watcher.unref()
  ;(watcher.stdin as unknown as { unref(): void }).unref()
  // A throwaway cluster: neither initdb (--no-sync) nor the server (fsync=off) waits for the disk.
  run(asOwner([`${PG_BIN}initdb`, '-D', `${root}/data`, '-A', 'trust', '-U', 'tarnoveli', '-E', 'UTF8', '--no-locale', '--no-sync']))
  let port = 0
  for (let attempt = 0; attempt < 5 && !port; attempt++) {
    const candidate = await freePort()
    try {
      run(
        asOwner([
          `${PG_BIN}pg_ctl`,
          '-D',
          `${root}/data`,
          '-l',
          `${root}/server.log`,
          '-w',
          'start',
          '-o',
          `-p ${candidate} -k ${root} -c listen_addresses=127.0.0.1 -c fsync=off`,
        ]),
      )
      port = candidate
    } catch {
      // the port was taken in between; try another
    }
  }
  if (!port) throw new Error('PostgreSQL did not start')
  run([`${PG_BIN}createdb`, '-h', '127.0.0.1', '-p', String(port), '-U', 'tarnoveli', 'family'])
  let databases = 0
  return {
    url: `postgresql://host=127.0.0.1 port=${port} dbname=family user=tarnoveli`,
    /** Another empty database on the same cluster. */
    async newDatabase() {
      const name = `family_${++databases}`
      run([`${PG_BIN}createdb`, '-h', '127.0.0.1', '-p', String(port), '-U', 'tarnoveli', name])
      return `postgresql://host=127.0.0.1 port=${port} dbname=${name} user=tarnoveli`
    },
    stop() {
      try {
        run(stopCommand)
      } finally {
        rmSync(root, { recursive: true, force: true })
        watcher.stdin?.end()
      }
    },
  }
}
