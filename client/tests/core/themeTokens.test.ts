// The token values as Chromium resolves them, for every theme and colour mode, from the stylesheet and
// from the built web UI's CSS (where the build rewrites colours, e.g. rgba() as 8-digit hex).
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium } from '../chromium'

const here = (name: string) => fileURLToPath(new URL(name, import.meta.url))
const css = readFileSync(here('../../src/styles/themes.css'), 'utf8')
const distAssets = here('../../dist/assets')
const builtCss = existsSync(distAssets)
  ? readdirSync(distAssets)
      .filter((name) => name.endsWith('.css'))
      .map((name) => readFileSync(`${distAssets}/${name}`, 'utf8'))
      .join('\n')
  : ''
const sources: [string, string][] = [['stylesheet', css], ...(builtCss.includes('--tv-hero-admin') ? [['built CSS', builtCss] as [string, string]] : [])]
const table = readFileSync(here('./themeTokens.tsv'), 'utf8')
  .trim()
  .split('\n')
  .map((line) => line.split('\t'))
const pairs = ['morning', 'starlight', 'forest', 'sea_salt'].flatMap((theme) => [
  [theme, 'light'],
  [theme, 'dark'],
])
const pastels = {
  '--tv-pastel-coral': ['--tv-coral', 0.1],
  '--tv-pastel-sun': ['--tv-sun', 0.14],
  '--tv-pastel-mint': ['--tv-mint', 0.12],
  '--tv-pastel-sky': ['--tv-sky', 0.12],
} as const
const lightPastels = { '--tv-pastel-coral': '#FFF3F0', '--tv-pastel-sun': '#FFF9E8', '--tv-pastel-mint': '#EEFBF7', '--tv-pastel-sky': '#F1F5FF' }

let browser: Browser
const pages = new Map<string, Page>()

beforeAll(async () => {
  browser = await launchChromium()
  for (const [name, text] of sources) {
    const page = await (await browser.newContext()).newPage()
    await page.setContent(`<style>${text}</style><div id="probe"></div><div id="expected"></div>`)
    pages.set(name, page)
  }
}, 30_000)

afterAll(async () => {
  await browser?.close()
})

function hexToRgb(hex: string): number[] {
  const digits = hex.replace('#', '')
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16))
}

// Chromium answers a mixed colour as color(srgb r g b) with channels from 0 to 1, others as rgb().
function rgbChannels(color: string): number[] {
  const numbers = color
    .match(/[\d.]+/g)!
    .map(Number)
    .slice(0, 3)
  return color.startsWith('color(srgb') ? numbers.map((n) => n * 255) : numbers
}

async function resolved(source: string, theme: string, mode: string, tokens: string[]) {
  return pages.get(source)!.evaluate(
    ({ theme, mode, tokens }) => {
      const root = document.documentElement
      root.dataset.theme = theme
      root.dataset.colorMode = mode
      const probe = document.getElementById('probe')!
      const style = getComputedStyle(root)
      return Object.fromEntries(
        tokens.map((token) => {
          probe.style.color = `var(${token})`
          return [token, { text: style.getPropertyValue(token), rgb: getComputedStyle(probe).color }]
        }),
      )
    },
    { theme, mode, tokens },
  )
}

/** The colour Chromium computes for each CSS colour text. */
async function computedColours(source: string, colours: string[]): Promise<string[]> {
  return pages.get(source)!.evaluate((colours) => {
    const probe = document.getElementById('expected')!
    return colours.map((colour) => {
      probe.style.color = colour
      return getComputedStyle(probe).color
    })
  }, colours)
}

describe.each(sources.flatMap(([source]) => pairs.map(([theme, mode]) => [source, theme!, mode!])))('%s: %s %s', (source, theme, mode) => {
  const column = pairs.findIndex(([t, m]) => t === theme && m === mode) + 1

  it('every colour token has the value of its table', async () => {
    const values = await resolved(
      source,
      theme,
      mode,
      table.map((row) => row[0]!),
    )
    const want = await computedColours(
      source,
      table.map((row) => row[column]!),
    )
    const got = Object.fromEntries(Object.entries(values).map(([token, v]) => [token, v.rgb]))
    expect(got).toEqual(Object.fromEntries(table.map((row, i) => [row[0]!, want[i]])))
    // an undefined token would compute to the inherited colour and could match by chance
    for (const [token, value] of Object.entries(values)) expect(value.text.trim(), token).not.toBe('')
  })

  it('the derived tokens follow the theme and the pastels mix with its surface when dark', async () => {
    const values = await resolved(source, theme, mode, [
      '--tv-hero-end',
      '--tv-bg',
      '--tv-hero-title',
      '--tv-ink',
      '--tv-hero-sub',
      '--tv-body',
      ...Object.keys(pastels),
    ])
    expect(values['--tv-hero-end']!.rgb).toBe(values['--tv-bg']!.rgb)
    expect(values['--tv-hero-title']!.rgb).toBe(values['--tv-ink']!.rgb)
    expect(values['--tv-hero-sub']!.rgb).toBe(values['--tv-body']!.rgb)
    const row = (token: string) => table.find((r) => r[0] === token)![column]!
    for (const [pastel, [accent, share]] of Object.entries(pastels)) {
      const channels = rgbChannels(values[pastel]!.rgb)
      const expected =
        mode === 'dark'
          ? hexToRgb(row(accent)).map((a, i) => a * share + hexToRgb(row('--tv-surface'))[i]! * (1 - share))
          : hexToRgb(lightPastels[pastel as keyof typeof lightPastels])
      channels.forEach((channel, i) => expect(Math.abs(channel - expected[i]!)).toBeLessThanOrEqual(1))
    }
  })
})
