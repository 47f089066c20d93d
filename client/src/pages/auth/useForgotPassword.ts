// The forgotten-password dialog's state: the code sent to the account's mail, then the new password
// set with it. The fields outlive a close, so a user who steps back to the card finds them as typed.
import { ref } from 'vue'
import { messageOf } from '@/core/apiError'
import { forgotPassword, resetPassword } from '@/core/endpoints/auth'
import { passwordResetError } from '@/core/passwordReset'
import { useCodeButton } from './useCodeButton'

export function useForgotPassword() {
  const account = ref('')
  const code = ref('')
  const newPassword = ref('')
  const submitting = ref(false)
  const error = ref('')
  const notice = ref('')
  const { sending, label: sendLabel, disabled: sendDisabled, waiting, sent } = useCodeButton('发送验证码', () => account.value)

  async function sendCode() {
    if (waiting()) return
    sending.value = true
    error.value = ''
    try {
      const identifier = account.value.trim()
      if (!identifier) {
        error.value = '请输入账号'
        return
      }
      await forgotPassword(identifier)
      sent()
      notice.value = '验证码已发送'
    } catch (e) {
      error.value = messageOf(e, '发送失败，请稍后重试')
    } finally {
      sending.value = false
    }
  }

  /** Sets the new password; `onReset` gets the account it was set for. */
  async function submit(onReset: (identifier: string) => void) {
    if (submitting.value) return
    error.value = ''
    notice.value = ''
    const identifier = account.value.trim()
    const typedCode = code.value.trim()
    const refusal = passwordResetError(identifier, typedCode, newPassword.value)
    if (refusal) return void (error.value = refusal)
    submitting.value = true
    try {
      await resetPassword(identifier, typedCode, newPassword.value)
      notice.value = ''
      onReset(identifier)
    } catch (e) {
      error.value = messageOf(e, '重置失败，请检查验证码')
    } finally {
      submitting.value = false
    }
  }

  return { account, code, newPassword, submitting, error, notice, sendLabel, sendDisabled, sendCode, submit }
}
