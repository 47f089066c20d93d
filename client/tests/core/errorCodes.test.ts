// @vitest-environment jsdom
// The server's error codes as the web UI reads them. fixtures/error-codes.json is the one table: the
// server's suites hold its answers to it, and here each row reaches the page with its code, status and
// message, the server's English sign-in refusals are shown in Chinese, a refused session ends for the
// reason the row gives, and the codes the pages look for are the server's.
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api, signInMessages } from '@/core/data/api'
import { ApiError } from '@/core/apiError'
import { onSessionEnd, session, type SessionEndReason } from '@/core/data/session'
import { pageNavigation } from '@/core/frame/pageNavigation'
import { applyFailure, failureTitle, isQuotaExceeded, submitFailure } from '@/pages/ai/aiJobTexts'
import type { AiScheduleJob } from '@/core/endpoints/ai'
import { saveErrorText } from '@/pages/schedule/scheduleRules'
import { json, toResponse, type Answer } from './fakeHttp'

interface Row {
  name: string
  code: number | string
  status: number
  kind: string | null
  message: string | null
}

const table = JSON.parse(readFileSync(path.resolve(__dirname, '../../../fixtures/error-codes.json'), 'utf8')) as { codes: Row[]; job_errors: Row[] }

function row(name: string): Row {
  const found = [...table.codes, ...table.job_errors].find((r) => r.name === name)
  if (!found) throw new Error(`no error code named ${name}`)
  return found
}

const envelope = (r: Row, data: unknown = null) => json(r.status, { code: r.code, message: r.message ?? '某项内容不符合要求', data })

let ended: SessionEndReason[]
let stopWatching: () => void

/** Answers the refresh from `refresh` and every other request with `answer`. */
function serve(answer: Answer, refresh: Answer): void {
  vi.stubGlobal('fetch', async (input: RequestInfo | URL) => toResponse(String(input).endsWith('/auth/refresh') ? refresh : answer))
}

async function refusal(promise: Promise<unknown>): Promise<ApiError> {
  try {
    await promise
  } catch (error) {
    expect(error).toBeInstanceOf(ApiError)
    return error as ApiError
  }
  throw new Error('the request was not refused')
}

beforeEach(() => {
  ended = []
  localStorage.clear()
  session.clear()
  vi.spyOn(pageNavigation, 'load').mockImplementation(() => {})
  stopWatching = onSessionEnd((reason) => ended.push(reason))
})

afterEach(() => {
  stopWatching()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('the table of error codes', () => {
  const refusals = table.codes.filter((r) => r.status !== 401)

  it.each(refusals)('$name reaches the page with its code, status and message', async (r) => {
    session.save('access-1', 'refresh-1', { id: 'u1', username: 'mama' })
    serve(envelope(r, { detail: 1 }), json(500, null))
    const error = await refusal(api.post('/children', { x: 1 }))
    expect({ code: error.code, status: error.status, message: error.message, data: error.data }).toEqual({
      code: r.code,
      status: r.status,
      message: r.message ?? '某项内容不符合要求',
      data: { detail: 1 },
    })
    expect(ended).toEqual([])
  })

  const signInRefusals = table.codes.filter((r) => r.kind === 'sign_in_refused' || r.kind === 'disabled')

  it('has the sign-in refusals, in English', () => {
    expect(signInRefusals.map((r) => r.name).sort()).toEqual(['account_disabled', 'identifier_taken', 'invalid_credentials', 'reset_code_refused'])
    for (const r of signInRefusals) expect(r.message).toMatch(/^[a-z ]+$/)
  })

  it.each(signInRefusals)('$name on a sign-in path is shown in Chinese with its code', async (r) => {
    serve(envelope(r), envelope(r))
    const error = await refusal(api.post('/auth/login', { identifier: 'mama', password: 'x' }))
    const shown = signInMessages[r.message!]
    expect(shown).toMatch(/\p{Script=Han}/u)
    expect({ code: error.code, status: error.status, message: error.message }).toEqual({ code: r.code, status: 401, message: shown })
    expect(ended).toEqual([])
  })

  it.each([
    { name: 'no_session', reason: 'expired' },
    { name: 'session_expired', reason: 'expired' },
    { name: 'account_disabled', reason: 'disabled' },
  ])('$name on a signed-in request ends the session as "$reason"', async ({ name, reason }) => {
    session.save('access-1', 'refresh-1', { id: 'u1', username: 'mama' })
    serve(envelope(row(name)), envelope(row(name)))
    const error = await refusal(api.get('/children'))
    expect(error.status).toBe(401)
    expect(ended).toEqual([reason])
  })

  it('names the codes the pages look for as the server answers them', () => {
    const quota = row('ai_quota_exceeded')
    expect(isQuotaExceeded(new ApiError(quota.code, quota.message!, quota.status))).toBe(true)
    expect(submitFailure(new ApiError(quota.code, '', quota.status))).toBe(quota.message)
    const stale = row('ai_job_invalid')
    expect(applyFailure(new ApiError(stale.code, '', stale.status))).toBe(stale.message)
    const unsatisfiable = row('ai_unsatisfiable')
    expect(failureTitle({ status: 'failed', error: { code: unsatisfiable.code, message: unsatisfiable.message } } as unknown as AiScheduleJob)).toBe(
      '这些条件排不开',
    )
    const conflict = row('schedule_conflict')
    const conflicts = [{ date: '2026-03-02', start_time: '18:00', end_time: '18:45' }]
    expect(saveErrorText(new ApiError(conflict.code, conflict.message!, conflict.status, { conflicts }))).toBe(`${conflict.message}（2026-03-02 18:00-18:45）`)
  })
})
