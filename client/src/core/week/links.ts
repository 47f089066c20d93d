// Addresses that lesson links may open: only web pages.

export function isWebAddress(text: string): boolean {
  return /^https?:\/\/[^\s/]+/i.test(text.trim())
}
