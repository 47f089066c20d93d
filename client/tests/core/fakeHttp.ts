// Canned HTTP answers for the API client's tests.
export interface Answer {
  status: number
  body?: unknown
  type?: string
}

export const json = (status: number, body: unknown): Answer => ({ status, body, type: 'application/json; charset=utf-8' })
export const text = (status: number, body = '', type = 'text/html'): Answer => ({ status, body, type })

export function toResponse(answer: Answer): Response {
  const hasBody = answer.status !== 204 && answer.body !== undefined
  const payload = !hasBody ? null : answer.type?.includes('json') ? JSON.stringify(answer.body) : String(answer.body)
  return new Response(payload, { status: answer.status, headers: answer.type ? { 'Content-Type': answer.type } : {} })
}

export interface SeenRequest {
  url: string
  method: string
  headers: Record<string, string>
  body: unknown
}

export function recordRequest(input: RequestInfo | URL, init?: RequestInit): SeenRequest {
  const headers = Object.fromEntries(Object.entries((init?.headers as Record<string, string>) ?? {}))
  const raw = init?.body
  return {
    url: String(input),
    method: init?.method ?? 'GET',
    headers,
    body: typeof raw === 'string' ? JSON.parse(raw) : undefined,
  }
}

/** Answers by "METHOD /path" under /api/v1: one answer, a list used in turn, or a network failure. */
export type ApiRoutes = Record<string, Answer | Answer[] | 'network down'>

/** A fetch over `routes` that records every request in `seen`; unknown paths answer 404. */
export function fakeApi(routes: ApiRoutes, seen: SeenRequest[]) {
  return async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const request = recordRequest(input, init)
    seen.push(request)
    const key = `${request.method} ${new URL(request.url, 'http://page.test').pathname.replace(/^\/api\/v1/, '')}`
    const answer = routes[key]
    if (answer === 'network down') throw new TypeError('Failed to fetch')
    const next = Array.isArray(answer) ? answer.shift() : answer
    return toResponse(next ?? json(404, { code: 40400, message: '未找到', data: null }))
  }
}
