// Layout checks of a page as a phone shows it: no text squeezed narrower than three of its characters
// (a column of one character a line), nothing wider than the screen, and no sideways scrolling.

/**
 * Runs in the page: every visible element with text of its own whose box cannot hold its first three
 * characters on one line, and every element that reaches past the viewport (outside a container that
 * scrolls sideways on purpose, such as the editor's day strip). Answers short descriptions.
 */
function findLayoutFaults() {
  const faults = []
  const width = document.documentElement.clientWidth
  if (document.documentElement.scrollWidth > width + 1) faults.push(`page scrolls sideways: ${document.documentElement.scrollWidth} > ${width}`)
  const measure = document.createElement('canvas').getContext('2d')
  const scrollsSideways = (el) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const overflow = getComputedStyle(p).overflowX
      if (overflow === 'auto' || overflow === 'scroll' || overflow === 'hidden') return true
    }
    return false
  }
  const describe = (el) =>
    `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''} "${el.textContent.trim().slice(0, 24)}"`
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg, select, option, script, style, [aria-hidden="true"]')) continue
    const style = getComputedStyle(el)
    if (style.display === 'none' || style.visibility === 'hidden' || style.display === 'inline' || style.display === 'contents') continue
    const rect = el.getBoundingClientRect()
    if (rect.width === 0 || rect.height === 0) continue
    if ((rect.right > width + 1 || rect.left < -1) && !scrollsSideways(el) && style.position !== 'fixed')
      faults.push(`wider than the screen: ${describe(el)} ${Math.round(rect.left)}..${Math.round(rect.right)}`)
    const own = [...el.childNodes]
      .filter((n) => n.nodeType === Node.TEXT_NODE)
      .map((n) => n.textContent)
      .join('')
      .trim()
    const chars = [...own]
    if (chars.length < 3 || style.whiteSpace === 'nowrap' || style.textOverflow === 'ellipsis') continue
    measure.font = style.font
    const needed = measure.measureText(chars.slice(0, 3).join('')).width
    const inner =
      rect.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth)
    if (inner + 1 < needed) faults.push(`narrower than three characters: ${describe(el)} ${Math.round(inner)} < ${Math.round(needed)} px`)
  }
  return faults
}

/** The layout faults of the page as it is shown now. */
export function layoutFaults(page) {
  return page.evaluate(findLayoutFaults)
}
