// The sign-in page's state: the form in its two modes, the e-mail code, and what a sign-in opens.
import { computed, reactive, ref, watch } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { CONTACT_EMAIL_KEY } from '@/core/data/api'
import { messageOf } from '@/core/apiError'
import { LOCAL_SESSION_WAIT_MS, waitForLocalSession } from '@/core/frame/timeLimit'
import { ensureDeviceId, initLocalSession } from '@/core/data/repo/localSession'
import { useChildren } from '@/core/data/repo/useChildren'
import { session } from '@/core/data/session'
import { shellDeviceName } from '@/core/shell/deviceName'
import { inShell } from '@/core/shell/shellApi'
import { readStored } from '@/core/data/storage'
import { register, sendEmailCode, signIn } from '@/core/endpoints/auth'
import { deviceName, reasonNotice, redirectTarget, signInFormError, type SignInMode } from './signInForm'
import { useCodeButton } from './useCodeButton'

export function useLoginPage() {
  const route = useRoute()
  const router = useRouter()
  const showServerBox = inShell()

  const mode = ref<SignInMode>('signin')
  const form = reactive({
    account: '',
    password: '',
    email: '',
    emailCode: '',
    phone: '',
    passwordConfirm: '',
    pin: '',
    pinConfirm: '',
  })
  const busy = ref(false)
  const error = ref('')
  const notice = ref('')

  const { sending: codeSending, label: codeLabel, disabled: codeDisabled, waiting: codeWaiting, sent: codeSent } = useCodeButton('获取验证码', () => form.email)

  const forgotOpen = ref(false)
  const registering = computed(() => mode.value === 'register')

  function contactEmail(): string {
    return readStored(CONTACT_EMAIL_KEY) ?? ''
  }

  // The notice says why the last session ended, not that something succeeded.
  const noticeIsReason = computed(() => {
    const reason = route.query.reason
    return notice.value !== '' && notice.value === reasonNotice(reason, reason === 'disabled' ? contactEmail() : '')
  })

  watch(
    () => route.query.reason,
    (reason) => {
      notice.value = reasonNotice(reason, reason === 'disabled' ? contactEmail() : '')
    },
    { immediate: true },
  )

  function switchMode() {
    mode.value = registering.value ? 'signin' : 'register'
    error.value = ''
  }

  function trimmedFields() {
    return {
      ...form,
      account: form.account.trim(),
      email: form.email.trim(),
      emailCode: form.emailCode.trim(),
      phone: form.phone.trim(),
    }
  }

  async function submit() {
    busy.value = true
    error.value = ''
    notice.value = ''
    try {
      const f = trimmedFields()
      const refusal = signInFormError(mode.value, f)
      if (refusal) {
        error.value = refusal
        return
      }
      const device = { device_id: ensureDeviceId(), device_name: (await shellDeviceName()) ?? deviceName(navigator.userAgent) }
      const result = registering.value
        ? await register({
            username: f.account,
            password: f.password,
            email: f.email,
            phone: f.phone,
            email_code: f.emailCode,
            parent_pin: f.pin,
            ...device,
          })
        : // A refresh token still held marks this device as the account's own: the server then lets
          // it past the per-name limit that anyone can run up by typing wrong passwords.
          await signIn({
            identifier: f.account,
            password: f.password,
            ...device,
            ...(session.refreshToken ? { refresh_token: session.refreshToken } : {}),
          })
      session.save(result.access_token, result.refresh_token, result.user)
      // The children list is held for the page's life; a new sign-in must not see the previous user's.
      // The first download may hang: go on, and list the children once it has arrived.
      await waitForLocalSession(initLocalSession(), LOCAL_SESSION_WAIT_MS, () => useChildren().load(true), 'sign-in: children after the download')
      await useChildren().load(true)
      await router.replace(redirectTarget(route.query.redirect))
    } catch (e) {
      error.value = messageOf(e, '网络异常，请稍后重试')
    } finally {
      busy.value = false
    }
  }

  async function sendCode() {
    if (codeWaiting()) return
    error.value = ''
    const email = form.email.trim()
    if (!email) {
      error.value = '请先填写邮箱'
      return
    }
    codeSending.value = true
    try {
      await sendEmailCode(email)
      codeSent()
      notice.value = '验证码已发送至邮箱'
    } catch (e) {
      error.value = messageOf(e, '发送失败，请稍后重试')
    } finally {
      codeSending.value = false
    }
  }

  function onPasswordReset(account: string) {
    forgotOpen.value = false
    form.password = ''
    form.account = account
    mode.value = 'signin'
    notice.value = '密码已重置，请使用新密码登录'
  }

  return {
    showServerBox,
    form,
    busy,
    error,
    notice,
    noticeIsReason,
    codeLabel,
    codeDisabled,
    forgotOpen,
    registering,
    switchMode,
    submit,
    sendCode,
    onPasswordReset,
  }
}
