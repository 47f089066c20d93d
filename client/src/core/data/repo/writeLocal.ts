// The write pattern every repository operation uses: write locally, then one background push.
import { syncEngine } from '../sync'

/** Runs a local write; once it has succeeded, one background push carries it to the server. */
export async function writeLocal<T>(write: () => Promise<T>): Promise<T> {
  const result = await write()
  void syncEngine.pushSoon('repo: push after a write')
  return result
}
