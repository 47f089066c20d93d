import { createWebHashHistory, createWebHistory, type RouterHistory } from 'vue-router'

export type HistoryChoice = { mode: 'hash' } | { mode: 'html5'; base: '/app/' | '/' }

/** Hash routes inside the shell (its pages are files); real paths in a browser, under /app/ when served there. */
export function chooseHistory(inShell: boolean, pagePath: string): HistoryChoice {
  if (inShell) return { mode: 'hash' }
  return { mode: 'html5', base: pagePath.startsWith('/app') ? '/app/' : '/' }
}

export function createHistory(choice: HistoryChoice): RouterHistory {
  return choice.mode === 'hash' ? createWebHashHistory() : createWebHistory(choice.base)
}
