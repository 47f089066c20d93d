// Hands a file made in the page to the browser (or the shell's web view) as a download.
export function saveFile(blob: Blob, name: string): void {
  const href = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = href
  link.download = name
  document.body.appendChild(link)
  link.click()
  link.remove()
  // Released once the browser has taken the download over.
  setTimeout(() => URL.revokeObjectURL(href), 0)
}
