// The import directions of the web UI: the core never reaches into the pages, the router or the
// start-up, and no module reaches itself again through its imports.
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

  it('keeps the core away from the pages, the router and the start-up', () => {
    const reaching = [...graph]
      .filter(([file]) => file.startsWith('core/'))
      .flatMap(([file, targets]) => targets.filter((t) => /^(pages|router|app)\//.test(t)).map((t) => `${file} -> ${t}`))
    expect(reaching).toEqual([])
  })

  it('has no import cycles', () => {
    expect(cycles(graph).map((cycle) => cycle.join(' -> '))).toEqual([])
  })
})
