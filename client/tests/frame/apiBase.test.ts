// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { askShellApiBase, bootApiBase, startupApiBase, readApiBaseOverride, type Invoke } from '@/core/data/apiBase'
import { expectDropped } from '../dropped'

const DEFAULT = 'https://default.example/api/v1'

function invokeAnswering(answer: () => unknown): Invoke & { calls: string[] } {
  const calls: string[] = []
  const invoke = (async (cmd: string) => {
    calls.push(cmd)
    return answer()
  }) as Invoke & { calls: string[] }
  invoke.calls = calls
  return invoke
}

describe('start-up API base', () => {
  it.each<[string, () => unknown, string, string?]>([
    ['object answer', () => ({ api_base: 'http://127.0.0.1:9/api/v1' }), 'http://127.0.0.1:9/api/v1'],
    ['plain text answer', () => 'http://host/api/v1', 'http://host/api/v1'],
    ['empty object field', () => ({ api_base: '' }), DEFAULT],
    ['empty text', () => '', DEFAULT],
    ['nothing', () => null, DEFAULT],
    ['a number', () => 42, DEFAULT],
    [
      'rejection',
      () => {
        throw 'no such command'
      },
      DEFAULT,
      'api base: the shell',
    ],
  ])('shell gives %s', async (_name, answer, expected, dropped) => {
    if (dropped) expectDropped(dropped)
    const invoke = invokeAnswering(answer)
    expect(await startupApiBase(invoke, '', DEFAULT)).toBe(expected)
    expect(invoke.calls).toEqual(['get_api_base'])
  })

  it('a stored server address wins and the shell is not asked', async () => {
    const invoke = invokeAnswering(() => 'http://shell/api/v1')
    expect(await startupApiBase(invoke, 'https://mine/api/v1', DEFAULT)).toBe('https://mine/api/v1')
    expect(invoke.calls).toEqual([])
  })

  it('in a browser nothing is resolved', async () => {
    expect(await startupApiBase(null, 'https://mine/api/v1', DEFAULT)).toBeNull()
  })

  it('restoring the default asks the shell the same way', async () => {
    expect(
      await askShellApiBase(
        invokeAnswering(() => ({ api_base: 'http://s/api/v1' })),
        DEFAULT,
      ),
    ).toBe('http://s/api/v1')
  })
})

describe('stored override', () => {
  afterEach(() => localStorage.clear())

  it('reads the stored address, and a refusing storage as none', () => {
    expect(readApiBaseOverride()).toBe('')
    localStorage.setItem('tv_api_base_override', 'https://mine/api/v1')
    expect(readApiBaseOverride()).toBe('https://mine/api/v1')
    const refusing = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    expect(readApiBaseOverride()).toBe('')
    refusing.mockRestore()
  })
})

describe('bootApiBase through the shell globals', () => {
  afterEach(() => {
    localStorage.clear()
    delete window.__TARNOVELI_INTERNALS__
    delete window.__TARNOVELI__
    delete window.__TARNOVELI_API_BASE__
  })

  function standInShell(answer: () => unknown) {
    const calls: string[] = []
    window.__TARNOVELI_INTERNALS__ = { invoke: async () => undefined } as never
    window.__TARNOVELI__ = {
      core: {
        invoke: async (cmd: string) => {
          calls.push(cmd)
          return answer()
        },
      },
    } as never
    return calls
  }

  it('sets the global from the shell, or from the stored address without asking', async () => {
    const calls = standInShell(() => ({ api_base: 'http://127.0.0.1:8787/api/v1' }))
    await bootApiBase()
    expect(window.__TARNOVELI_API_BASE__).toBe('http://127.0.0.1:8787/api/v1')
    localStorage.setItem('tv_api_base_override', 'https://mine.example/api/v1')
    await bootApiBase()
    expect(window.__TARNOVELI_API_BASE__).toBe('https://mine.example/api/v1')
    expect(calls).toEqual(['get_api_base'])
  })

  it('in a browser leaves the global alone, even with a stored address', async () => {
    localStorage.setItem('tv_api_base_override', 'https://mine.example/api/v1')
    await bootApiBase()
    expect(window.__TARNOVELI_API_BASE__).toBeUndefined()
  })
})
