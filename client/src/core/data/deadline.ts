// Every request to the server has a deadline: a request whose answer stops coming for
// `REQUEST_STALL_MS` (no headers yet, or no further bytes of its body) is aborted and fails as
// `ServerUnreachable`, so one hung connection cannot hold a sync turn, a push or a download for good.
// A long answer that keeps arriving (the first download of years of data) is never cut.
export const REQUEST_STALL_MS = 30_000

/** The server could not be reached, or stopped answering: the device is offline for the server. */
export class ServerUnreachable extends Error {
  constructor(cause?: unknown) {
    super('无法连接服务器', { cause })
    this.name = 'ServerUnreachable'
  }
}

const NULL_BODY_STATUSES = new Set([101, 204, 205, 304])

async function readBody(response: Response, progressed: () => void): Promise<Uint8Array<ArrayBuffer>> {
  if (!response.body) return new Uint8Array(await response.arrayBuffer())
  const reader = response.body.getReader()
  const chunks: Uint8Array[] = []
  let length = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    progressed()
    chunks.push(value)
    length += value.length
  }
  const body = new Uint8Array(length)
  let at = 0
  for (const chunk of chunks) {
    body.set(chunk, at)
    at += chunk.length
  }
  return body
}

/** `fetch` with the stall deadline; answers the response with its body already read. */
export async function fetchWithDeadline(url: string, init: RequestInit = {}): Promise<Response> {
  const controller = new AbortController()
  let timer: ReturnType<typeof setTimeout> | undefined
  const arm = () => {
    clearTimeout(timer)
    timer = setTimeout(() => controller.abort(), REQUEST_STALL_MS)
  }
  arm()
  try {
    const response = await fetch(url, { ...init, signal: controller.signal })
    arm()
    const body = await readBody(response, arm)
    return new Response(NULL_BODY_STATUSES.has(response.status) ? null : body, {
      status: response.status,
      statusText: response.statusText,
      headers: response.headers,
    })
  } catch (error) {
    throw new ServerUnreachable(error)
  } finally {
    clearTimeout(timer)
  }
}
