import { computed, ref } from 'vue'
import { codeButtonLabel } from './codeButton'
import { useCountdown } from './useCountdown'

/** State of a send-code button; `target` is the typed address the code goes to, empty disables the button. */
export function useCodeButton(idleText: string, target: () => string) {
  const sending = ref(false)
  const sentOnce = ref(false)
  const countdown = useCountdown()
  const label = computed(() => codeButtonLabel({ remaining: countdown.remaining.value, sending: sending.value, sentOnce: sentOnce.value }, idleText))
  const disabled = computed(() => sending.value || countdown.remaining.value > 0 || !target().trim())
  /** A send is under way or the countdown runs: another click does nothing. */
  const waiting = () => sending.value || countdown.remaining.value > 0

  function sent() {
    sentOnce.value = true
    countdown.start()
  }

  return { sending, label, disabled, waiting, sent }
}
