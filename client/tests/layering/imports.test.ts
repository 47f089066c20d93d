// The import directions of the web UI: the core never reaches into the pages, the router or the
// start-up; page families stand on the core, never on each other; the data engine (core/data and
// the endpoint modules) knows no chrome, no component and no router; the server is called only from
// core/endpoints and the sync engine's wire; reminders keep their folder; no module reaches itself again through its imports;
// and components only show: the loading is done by pages and composables.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '../../src')
const EXTENSIONS = ['', '.ts', '.vue', '/index.ts']

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name)
    if (statSync(path).isDirectory()) return sourceFiles(path)
    return /\.(ts|vue)$/.test(name) ? [path] : []
  })
}

/** Every module specifier the file names: static imports, re-exports and dynamic imports. */
function specifiers(text: string): string[] {
  const found: string[] = []
  for (const match of text.matchAll(/(?:^|[\s;])(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]/g)) found.push(match[1])
  for (const match of text.matchAll(/(?:^|[\s;])import\s*['"]([^'"]+)['"]/g)) found.push(match[1])
  for (const match of text.matchAll(/\bimport\(\s*['"]([^'"]+)['"]\s*\)/g)) found.push(match[1])
  return found
}

/** The source file a specifier names, or null for a package or an asset. */
function resolved(from: string, specifier: string): string | null {
  let base: string
  if (specifier.startsWith('@/')) base = join(SRC, specifier.slice(2))
  else if (specifier.startsWith('.')) base = resolve(dirname(from), specifier)
  else return null
  for (const extension of EXTENSIONS) {
    const path = base + extension
    try {
      if (statSync(path).isFile() && /\.(ts|vue)$/.test(path)) return path
    } catch {
      // try the next form
    }
  }
  return null
}

/** The names a file takes as values from each module it imports statically; type-only names are left out. */
function valueImports(text: string): { specifier: string; names: string[] }[] {
  const found: { specifier: string; names: string[] }[] = []
  for (const match of text.matchAll(/(?:^|[\s;])import\s+(?!type\s)([^'"]*?)\s+from\s*['"]([^'"]+)['"]/g)) {
    const clause = match[1]
    const braced = /\{([^}]*)\}/.exec(clause)?.[1] ?? ''
    const named = braced
      .split(',')
      .map((part) => part.trim())
      .filter((part) => part !== '' && !part.startsWith('type '))
      .map((part) => part.split(/\s+as\s+/)[0])
    const outside = clause
      .replace(/\{[^}]*\}/, '')
      .replace(/,/g, ' ')
      .trim()
    found.push({ specifier: match[2], names: outside ? [outside, ...named] : named })
  }
  return found
}

const LOADING = /^@\/core\/(data\/(api|repo)|endpoints)(\/|$)/

/**
 * What a Vue file takes from the server client, the endpoint modules or the repository beyond types.
 * A page may use the repository but reaches the server through its composables; any other component
 * only shows, and may take shared state only through a composable (`use…`).
 */
function loadingImports(file: string, text: string): string[] {
  const page = /^pages\/[^/]+\/[A-Z][A-Za-z]*Page\.vue$/.test(file)
  return valueImports(text)
    .filter(({ specifier }) => (page ? /^@\/core\/(data\/api|endpoints)(\/|$)/.test(specifier) : LOADING.test(specifier)))
    .flatMap(({ specifier, names }) => names.filter((name) => page || !/^use[A-Z]/.test(name)).map((name) => `${file}: ${name} from ${specifier}`))
}

function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>()
  for (const file of sourceFiles(SRC)) {
    const targets = specifiers(readFileSync(file, 'utf8'))
      .map((specifier) => resolved(file, specifier))
      .filter((path): path is string => path !== null)
    graph.set(relative(SRC, file), [...new Set(targets.map((path) => relative(SRC, path)))])
  }
  return graph
}

/** One cycle per strongly connected group of modules, as the modules on it. */
function cycles(graph: Map<string, string[]>): string[][] {
  const found: string[][] = []
  const state = new Map<string, 'open' | 'done'>()
  const stack: string[] = []
  const visit = (node: string) => {
    state.set(node, 'open')
    stack.push(node)
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') found.push([...stack.slice(stack.indexOf(next)), next])
      else if (!state.has(next)) visit(next)
    }
    stack.pop()
    state.set(node, 'done')
  }
  for (const node of graph.keys()) if (!state.has(node)) visit(node)
  return found
}

describe('import directions', () => {
  const graph = importGraph()

  it('finds every kind of import in a source text', () => {
    const text = [
      "import { a } from '@/core/a'",
      "import type { B } from './b'",
      "export { c } from '../c'",
      "export * from './d'",
      "import './e.css'",
      "const f = () => import('@/pages/f.vue')",
      'import {\n  g,\n  h,\n} from "./gh"',
    ].join('\n')
    expect(specifiers(text)).toEqual(['@/core/a', './b', '../c', './d', './gh', './e.css', '@/pages/f.vue'])
  })

  it('reads the whole source tree', () => {
    expect(graph.get('app/startApp.ts')).toContain('router/index.ts')
    expect(graph.size).toBeGreaterThan(50)
  })

  it('keeps the homes and names the product documents', () => {
    // The bridge to the shell's notifications, the small in-app dialog and the schedule's and
    // Today's views are named in the product's own layout and docs: they keep these homes.
    const fixed = [
      'core/shell/notify/index.ts',
      'components/PlanModal.vue',
      'pages/today/LessonCard.vue',
      'pages/schedule/CompareView.vue',
      'pages/schedule/WeekView.vue',
    ]
    expect(fixed.filter((file) => !graph.has(file))).toEqual([])
  })

  it('keeps the core away from the pages, the router and the start-up', () => {
    const reaching = [...graph]
      .filter(([file]) => file.startsWith('core/'))
      .flatMap(([file, targets]) => targets.filter((t) => /^(pages|router|app)\//.test(t)).map((t) => `${file} -> ${t}`))
    expect(reaching).toEqual([])
  })

  it('keeps page families apart: what two families share lives in the core or in components', () => {
    const family = (file: string) => /^pages\/([^/]+)\//.exec(file)?.[1]
    // modules and assets alike: a specifier is followed to its path, whatever it names
    const crossing = sourceFiles(SRC)
      .map((path) => relative(SRC, path))
      .filter((file) => family(file))
      .flatMap((file) =>
        specifiers(readFileSync(join(SRC, file), 'utf8'))
          .filter((s) => s.startsWith('@/') || s.startsWith('.'))
          .map((s) => relative(SRC, s.startsWith('@/') ? join(SRC, s.slice(2)) : resolve(SRC, dirname(file), s)))
          .filter((target) => family(target) && family(target) !== family(file))
          .map((target) => `${file} -> ${target}`),
      )
    expect(crossing).toEqual([])
  })

  it('keeps the data engine free of the chrome, the components and the router', () => {
    const engine = (file: string) => /^core\/(data|endpoints)\//.test(file)
    const chrome = (target: string) => /\.vue$/.test(target) || /^(core\/frame|core\/reminders|components)\//.test(target)
    const reaching = [...graph].filter(([file]) => engine(file)).flatMap(([file, targets]) => targets.filter(chrome).map((t) => `${file} -> ${t}`))
    const routed = sourceFiles(SRC)
      .map((path) => relative(SRC, path))
      .filter((file) => engine(file) && specifiers(readFileSync(join(SRC, file), 'utf8')).some((s) => /^vue-router(\/|$)/.test(s)))
    expect([...reaching, ...routed]).toEqual([])
  })

  it('calls the server only from the endpoint modules and the sync wire', () => {
    const client = join(SRC, 'core/data/api.ts')
    const calling = sourceFiles(SRC)
      .filter((path) => !/^core\/(endpoints\/|data\/sync\/wire\.ts$)/.test(relative(SRC, path)))
      .flatMap((path) =>
        valueImports(readFileSync(path, 'utf8'))
          .filter(({ specifier }) => resolved(path, specifier) === client)
          .flatMap(({ names }) => names.filter((name) => /^(api|apiRequest|plainRequest)$/.test(name)))
          .map((name) => `${relative(SRC, path)}: ${name}`),
      )
    expect(calling).toEqual([])
    expect(graph.get('core/endpoints/market.ts')).toContain('core/data/api.ts')
    expect(graph.get('core/data/sync/wire.ts')).toContain('core/data/api.ts')
    expect(graph.has('core/endpoints/sync.ts')).toBe(false)
  })

  it('keeps the sync engine state in the engine object: its modules hold none, only index.ts wires the page one', () => {
    const engineFolder = join(SRC, 'core/data/sync')
    const stateful = sourceFiles(engineFolder)
      .filter((path) => !path.endsWith('/index.ts'))
      .flatMap((path) =>
        readFileSync(path, 'utf8')
          .split('\n')
          .filter((line) => /^(let |var |const \w+ = (new |ref\(|announcer\(|create\w+\())/.test(line))
          .map((line) => `${relative(SRC, path)}: ${line}`),
      )
    expect(stateful).toEqual([])
  })

  it('keeps reminders in their folder', () => {
    // The bridge to the shell's notices has its own home, and each server area its endpoint module.
    const homes = /^core\/(reminders|shell\/notify|endpoints)\//
    const strays = [...graph.keys()].filter((file) => file.startsWith('core/') && /remind|notif|notice|chime|inbox/i.test(file) && !homes.test(file))
    expect(strays).toEqual([])
    expect(graph.has('core/reminders/frame/ReminderPanel.vue')).toBe(true)
  })

  it('reads the value names of an import and leaves types out', () => {
    const text = [
      "import { api, type ApiAnswer } from '@/core/data/api'",
      "import type { CourseView } from '@/core/data/repo'",
      "import Card, { listCourses as courses } from './Card.vue'",
      "import {\n  useChildren,\n  type ChildRow,\n} from '@/core/data/repo'",
    ].join('\n')
    expect(valueImports(text)).toEqual([
      { specifier: '@/core/data/api', names: ['api'] },
      { specifier: './Card.vue', names: ['Card', 'listCourses'] },
      { specifier: '@/core/data/repo', names: ['useChildren'] },
    ])
  })

  it('lets components only show, and pages reach the server through their composables', () => {
    const found = sourceFiles(SRC)
      .map((path) => relative(SRC, path))
      .filter((file) => /^(components|pages)\/.*\.vue$/.test(file))
      .map((file) => ({ file, imports: loadingImports(file, readFileSync(join(SRC, file), 'utf8')) }))
      .filter(({ imports }) => imports.length > 0)
    expect(found.flatMap(({ imports }) => imports)).toEqual([])
    expect(loadingImports('pages/today/LessonCard.vue', "import { listCourseLinks } from '@/core/data/repo'")).toHaveLength(1)
    expect(loadingImports('pages/auth/LoginPage.vue', "import { api } from '@/core/data/api'")).toHaveLength(1)
    expect(loadingImports('pages/market/MarketPage.vue', "import { scheduleMarketApi } from '@/core/endpoints/market'")).toHaveLength(1)
    expect(loadingImports('pages/auth/ForgotPasswordDialog.vue', "import { type Reply, resetPassword } from '@/core/endpoints/auth'")).toHaveLength(1)
  })

  it('keeps shared components away from the pages, their modules and their assets', () => {
    const reaching = sourceFiles(join(SRC, 'components')).flatMap((path) =>
      specifiers(readFileSync(path, 'utf8'))
        .filter(
          (specifier) => /^@\/pages\//.test(specifier) || (specifier.startsWith('.') && relative(SRC, resolve(dirname(path), specifier)).startsWith('pages/')),
        )
        .map((specifier) => `${relative(SRC, path)} -> ${specifier}`),
    )
    expect(reaching).toEqual([])
  })

  it('has no import cycles', () => {
    expect(cycles(graph).map((cycle) => cycle.join(' -> '))).toEqual([])
  })
})
