// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest'
import { askShellApiBase, startupApiBase, readApiBaseOverride, type Invoke } from '@/core/frame/apiBase'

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
  it.each<[string, () => unknown, string]>([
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
    ],
  ])('shell gives %s', async (_name, answer, expected) => {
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
    expect(await askShellApiBase(invokeAnswering(() => ({ api_base: 'http://s/api/v1' })), DEFAULT)).toBe('http://s/api/v1')
  })
})

describe('stored override', () => {
  afterEach(() => localStorage.clear())

  it('reads the stored address, and a refusing storage as none', () => {
    expect(readApiBaseOverride(localStorage)).toBe('')
    localStorage.setItem('tv_api_base_override', 'https://mine/api/v1')
    expect(readApiBaseOverride(localStorage)).toBe('https://mine/api/v1')
    const refusing = {
      getItem: () => {
        throw new Error('denied')
      },
    }
    expect(readApiBaseOverride(refusing)).toBe('')
  })
})
