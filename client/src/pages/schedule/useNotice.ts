// A short notice that disappears after 3.2 s; a new notice replaces the old one and restarts the time.
import { onBeforeUnmount, ref } from 'vue'

export const NOTICE_MS = 3200

export function useNotice() {
  const notice = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined
  function show(text: string) {
    notice.value = text
    clearTimeout(timer)
    timer = setTimeout(() => (notice.value = ''), NOTICE_MS)
  }
  onBeforeUnmount(() => clearTimeout(timer))
  return { notice, show }
}
