// A page or form that holds unsaved input asks before it is left without a route change: a reload
// (F5), a closed window (the shell asks the page first, as a browser's tab does) or the relaunch
// after an update, which asks when a page's beforeunload listener cancels. While `unsaved()` is
// true, this listener does.
import { onBeforeUnmount, onMounted } from 'vue'

export function useLeaveQuestion(unsaved: () => boolean): void {
  const ask = (event: BeforeUnloadEvent) => {
    if (!unsaved()) return
    event.preventDefault()
    event.returnValue = ''
  }
  onMounted(() => window.addEventListener('beforeunload', ask))
  onBeforeUnmount(() => window.removeEventListener('beforeunload', ask))
}

/** A form's input differs from what it started with. */
export function differsFrom<T>(start: T, now: T): boolean {
  return JSON.stringify(start) !== JSON.stringify(now)
}
