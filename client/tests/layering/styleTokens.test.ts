// The styles' colours come from the theme tokens: a token named without a fallback is declared
// somewhere (a misspelt or removed one leaves a badge without its fill), text on a themed fill takes
// its colour from a token (a fixed white stays white where the dark modes turn the fill light), and a
// theme colour drawn as text takes its readable ink.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '../../src')
// Rules whose fill is a fixed colour of their own, so their text is fixed too: the theme cards of the
// settings page (each drawn in its theme's swatch) and the link badges of a shared week.
const FIXED_FILLS = ['pages/settings/SettingsPage.vue', 'pages/market/MarketDetailPage.vue']
// Theme colours that read under 4.5:1 as small text on the light fills of some theme.
const INKED = ['muted', 'faint', 'primary', 'danger', 'success', 'warning']

function styledFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name)
    if (statSync(path).isDirectory()) return styledFiles(path)
    return /\.(css|vue|ts)$/.test(name) ? [path] : []
  })
}

const files = styledFiles(SRC).map((path) => ({ name: relative(SRC, path), text: readFileSync(path, 'utf8') }))
/** Lines of a file that match, as "file:line text". */
const linesOf = (pattern: RegExp, only: (name: string) => boolean = () => true) =>
  files.filter((f) => only(f.name)).flatMap((f) => f.text.split('\n').flatMap((line, i) => (pattern.test(line) ? [`${f.name}:${i + 1} ${line.trim()}`] : [])))

describe('style tokens', () => {
  it('names only tokens that are declared', () => {
    const declared = new Set(files.flatMap((f) => [...f.text.matchAll(/['"]?(--tv-[\w-]+)['"]?\s*:/g)].map((m) => m[1])))
    const undeclared = files.flatMap((f) =>
      [...f.text.matchAll(/var\((--tv-[\w-]+)\s*\)/g)].filter((m) => !declared.has(m[1]!)).map((m) => `${f.name}: ${m[1]}`),
    )
    expect(undeclared).toEqual([])
  })

  it('draws text in a token, except on a fixed fill', () => {
    expect(linesOf(/(^|[\s;{])color:\s*(#|rgba?\(|white\b|black\b)/, (name) => !name.startsWith('styles/themes.css') && !FIXED_FILLS.includes(name))).toEqual(
      [],
    )
  })

  it('draws a theme colour as text in its ink', () => {
    expect(linesOf(new RegExp(`(^|[\\s;{])color:\\s*var\\(--tv-(${INKED.join('|')})\\s*[,)]`))).toEqual([])
  })
})
