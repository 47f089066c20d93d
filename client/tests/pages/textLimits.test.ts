// The web UI's text limits are the server's: both read fixtures/text-limits.json, so a name a form
// takes is never refused by the server's push (where it would stay stuck in this device's outbox).
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { TEXT_LIMITS, textLength, tooLong } from '@/core/formLimits'

const shared = JSON.parse(readFileSync(path.resolve(__dirname, '../../../fixtures/text-limits.json'), 'utf8')) as Record<string, number>

describe('text limits', () => {
  it('are the shared fixture’s, field by field', () => {
    expect(TEXT_LIMITS).toEqual(shared)
  })

  it.each<[string, string, string | null]>([
    ['a name at the limit after trimming', `  ${'豆'.repeat(30)}  `, null],
    ['one character over', '豆'.repeat(31), '名字最多 30 个字'],
    ['emoji count as one character each', '🐯'.repeat(30), null],
  ])('%s', (_, text, refusal) => {
    expect(tooLong(text, 'child.name', '名字')).toBe(refusal)
  })

  it('counts code points, as the server does', () => {
    expect(textLength('小🐯a')).toBe(3)
  })
})
