// A toast: a short line that disappears after 3.2 s; a new one replaces the old and restarts the time.
import { onBeforeUnmount, ref } from 'vue'

export const TOAST_MS = 3200

export function useToast() {
  const toast = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined
  function show(text: string) {
    toast.value = text
    clearTimeout(timer)
    timer = setTimeout(() => (toast.value = ''), TOAST_MS)
  }
  onBeforeUnmount(() => clearTimeout(timer))
  return { toast, show }
}
