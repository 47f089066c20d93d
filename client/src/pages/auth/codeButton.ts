export interface CodeButtonState {
  remaining: number
  sending: boolean
  sentOnce: boolean
}

/** The label of a send-code button: the countdown first, then sending, then resend, then the idle text. */
export function codeButtonLabel(state: CodeButtonState, idleText: string): string {
  if (state.remaining > 0) return `${state.remaining}s`
  if (state.sending) return '发送中…'
  if (state.sentOnce) return '重新发送'
  return idleText
}
