// No silent catch in the web UI's code: every caught error is rethrown, looked at (narrowed, handed
// on, shown), reported through reportDropped, or marked with a `not a drop:` comment that says why
// losing it loses nothing. A catch that does none of these hides a fault from every test.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'
import { describe, expect, it } from 'vitest'

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '../../src')
const MARKER = 'not a drop:'
const REPORTERS = new Set(['reportDropped', 'droppedAs', 'reportUnlessOffline'])

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name)
    if (statSync(path).isDirectory()) return sourceFiles(path)
    return /\.(ts|vue)$/.test(name) && !name.endsWith('.test.ts') ? [path] : []
  })
}

/** The scripts of a Vue file in place: everything else blanked, so lines keep their numbers. */
function scriptText(file: string, text: string): string {
  if (!file.endsWith('.vue')) return text
  const kept = text.replace(/[^\n]/g, ' ').split('')
  for (const match of text.matchAll(/(<script\b[^>]*>)([\s\S]*?)<\/script>/g)) {
    const start = match.index + match[1].length
    for (let i = 0; i < match[2].length; i++) kept[start + i] = match[2][i]!
  }
  return kept.join('')
}

const calledName = (node: ts.Node) => (ts.isCallExpression(node) && ts.isIdentifier(node.expression) ? node.expression.text : null)

/** Whether a handler's body rethrows, reports, or reads what it caught (`caught`: its name). */
function handles(body: ts.Node, caught: string | null): boolean {
  let found = false
  const visit = (node: ts.Node) => {
    if (found) return
    if (ts.isThrowStatement(node) || REPORTERS.has(calledName(node) ?? '') || (caught !== null && ts.isIdentifier(node) && node.text === caught)) found = true
    else ts.forEachChild(node, visit)
  }
  ts.forEachChild(body, visit)
  return found
}

/** The line numbers (from 1) of the catches in a source text that lose what they caught. */
function silentCatches(text: string, file = 'module.ts'): number[] {
  const source = ts.createSourceFile(file.replace(/\.vue$/, '.ts'), scriptText(file, text), ts.ScriptTarget.Latest, true)
  const lineOf = (position: number) => source.getLineAndCharacterOfPosition(position).line
  // The marker counts within the handler or on the line above where it starts.
  const marked = (start: number, end: number) => {
    const line = Math.max(0, lineOf(start) - 1)
    return source.text.slice(source.getPositionOfLineAndCharacter(line, 0), end).includes(MARKER)
  }
  const found: number[] = []
  const judge = (handler: ts.Node, at: number, caught: ts.BindingName | undefined, body: ts.Node) => {
    const name = caught && ts.isIdentifier(caught) ? caught.text : null
    if (!handles(body, name) && !marked(at, handler.end)) found.push(lineOf(at) + 1)
  }
  const visit = (node: ts.Node) => {
    if (ts.isCatchClause(node)) judge(node, node.getStart(), node.variableDeclaration?.name, node.block)
    if (ts.isCallExpression(node) && ts.isPropertyAccessExpression(node.expression)) {
      const method = node.expression.name.text
      const handler = method === 'catch' ? node.arguments[0] : method === 'then' ? node.arguments[1] : undefined
      // A handler passed by name (`reject`) or made by a call (`droppedAs(...)`) hands the error on.
      if (handler && (ts.isArrowFunction(handler) || ts.isFunctionExpression(handler))) {
        judge(handler, node.expression.name.getStart(), handler.parameters[0]?.name, handler.body)
      }
    }
    ts.forEachChild(node, visit)
  }
  visit(source)
  return found
}

describe('caught errors', () => {
  it.each([
    ['an empty catch', 'try { a() } catch {}', [1]],
    ['a catch that answers a value without a look at the error', 'try { a() } catch {\n  return null\n}', [1]],
    ['a rethrow', 'try { a() } catch (error) {\n  throw error\n}', []],
    ['a catch that narrows', 'try { a() } catch (error) {\n  if (error instanceof SyntaxError) return null\n  throw error\n}', []],
    ['a report', "try { a() } catch (error) {\n  reportDropped('a', error)\n}", []],
    ['a catch marked inside', 'try { a() } catch {\n  // not a drop: the fallback is the answer\n  return null\n}', []],
    ['a comment that is no mark', 'try { a() } catch {\n  // ignored\n}', [1]],
    ['an empty rejection handler', 'void p.catch(() => {})', [1]],
    ['a rejection handler that answers a value', 'const x = await p.catch(() => null)', [1]],
    ['a rejection handler marked on the line above', '// not a drop: the caller hears it\nqueue = p.catch(() => {})', []],
    ['a reporting rejection handler', "const x = await p.catch(droppedAs('a', null))", []],
    ['a rejection handed on by name', 'p.then(resolve, reject)', []],
    ['the second argument of then', 'p.then(\n  () => done(),\n  () => {},\n)', [1]],
    ['a handler that looks at its error', 'p.catch((error) => (error instanceof Gone ? null : Promise.reject(error)))', []],
  ])('finds %s', (_name, text, lines) => {
    expect(silentCatches(text)).toEqual(lines)
  })

  it('reads the scripts of a Vue file at their lines', () => {
    const vue = ['<template>', '  <p>catch {}</p>', '</template>', '<script setup lang="ts">', 'try { a() } catch {}', '</script>'].join('\n')
    expect(silentCatches(vue, 'Page.vue')).toEqual([5])
  })

  it('leaves no silent catch in the source tree', () => {
    const files = sourceFiles(SRC)
    expect(files.length).toBeGreaterThan(50)
    const silent = files.flatMap((path) => silentCatches(readFileSync(path, 'utf8'), path).map((line) => `${relative(SRC, path)}:${line}`))
    expect(silent).toEqual([])
  })
})
