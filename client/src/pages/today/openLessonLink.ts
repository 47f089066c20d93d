// Course links come from the library, a restored backup or another device, so only web addresses are
// opened: inside the shell by its opener, in a browser in a new window without access back to this page.
import { shellApi } from '@/core/shell/shellApi'

export function isWebAddress(url: string): boolean {
  try {
    const protocol = new URL(url).protocol
    return protocol === 'http:' || protocol === 'https:'
  } catch {
    // not a drop: what is no address is no web address
    return false
  }
}

/** Opens the address and answers true, or answers false when it is not http or https. */
export async function openLessonLink(url: string): Promise<boolean> {
  const address = url.trim()
  if (!isWebAddress(address)) return false
  const shell = shellApi()
  if (shell) {
    await shell.opener.openUrl(address)
  } else {
    window.open(address, '_blank', 'noopener')
  }
  return true
}
