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
