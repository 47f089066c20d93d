// The account page's loading and actions: this user's devices, the password change by mailed code,
// signing out everywhere, the server's view of the synced tables, and the changes it refused.
import { computed, onMounted, reactive, ref } from 'vue'
import { droppedAs } from '@/core/dropped'
import { pageNavigation } from '@/core/frame/pageNavigation'
import { messageOf } from '@/core/apiError'
import { session } from '@/core/data/session'
import { forgotPassword, logoutAll, resetPassword } from '@/core/endpoints/auth'
import { listDevices, removeDevice, type DeviceInfo } from '@/core/endpoints/devices'
import { syncEngine, type ServerSyncStatus } from '@/core/data/sync'
import { passwordResetError } from '@/core/passwordReset'
import { ensureDeviceId } from '@/core/data/repo/localSession'
import { refusedAsPhone, refusedRow, statusRows } from './accountRules'

export function useAccountPage() {
  const devices = ref<DeviceInfo[]>([])
  const thisDeviceId = ensureDeviceId()
  const removingId = ref('')
  const signingOut = ref(false)
  const error = ref('')
  const notice = ref('')
  const password = reactive({ account: '', code: '', newPassword: '', codeSent: false, sending: false, submitting: false })
  const status = ref<ServerSyncStatus | null>(null)
  const refreshing = ref(false)
  const unavailable = ref(false)

  const rows = computed(() => statusRows(status.value?.tables))
  const refused = ref<ReturnType<typeof refusedRow>[]>([])
  const discarding = ref(0)
  const sendLabel = computed(() => (password.sending ? '发送中…' : password.codeSent ? '重新发送' : '发送验证码'))

  async function loadStatus() {
    refreshing.value = true
    try {
      status.value = await syncEngine.serverStatus()
      unavailable.value = false
    } catch {
      // not a drop: the page says the status is unavailable
      unavailable.value = true
    } finally {
      refreshing.value = false
    }
  }

  async function loadRefused() {
    refused.value = (await syncEngine.refused().catch(droppedAs('account: refused changes', []))).map(refusedRow)
  }

  /** Gives up a change the server refused for good: its row goes back to the server's copy. */
  async function discard(key: number) {
    discarding.value = key
    error.value = ''
    try {
      await syncEngine.discard(key)
      notice.value = '已放弃这条更改'
    } catch (e) {
      error.value = messageOf(e, '操作失败')
    } finally {
      discarding.value = 0
      await loadRefused()
    }
  }

  onMounted(async () => {
    error.value = ''
    void loadRefused()
    password.account = session.user?.username ?? ''
    void loadStatus()
    devices.value = await listDevices().catch(droppedAs('account: devices', []))
  })

  async function remove(device: DeviceInfo) {
    removingId.value = device.id
    error.value = ''
    try {
      await removeDevice(device.id)
      devices.value = devices.value.filter((d) => d.id !== device.id)
      notice.value = '设备已移除'
    } catch (e) {
      error.value = messageOf(e, '移除失败')
    } finally {
      removingId.value = ''
    }
  }

  async function signOutEverywhere() {
    error.value = ''
    signingOut.value = true
    try {
      // what this device changed reaches the server before the session that would send it ends
      await syncEngine.flush()
      await logoutAll()
      session.clear()
      pageNavigation.reload()
    } catch (e) {
      error.value = messageOf(e, '操作失败')
      signingOut.value = false
    }
  }

  async function sendCode() {
    const identifier = password.account.trim()
    if (!identifier || password.sending) return
    error.value = ''
    if (refusedAsPhone(identifier, session.user?.username)) {
      error.value = '请填写用户名或邮箱，暂不支持用手机号找回'
      return
    }
    password.sending = true
    try {
      await forgotPassword(identifier)
      password.codeSent = true
      notice.value = '验证码已发送'
    } catch (e) {
      error.value = messageOf(e, '发送失败')
    } finally {
      password.sending = false
    }
  }

  async function changePassword() {
    if (password.submitting) return
    error.value = ''
    const account = password.account.trim()
    const code = password.code.trim()
    const refusal = passwordResetError(account, code, password.newPassword)
    if (refusal) return void (error.value = refusal)
    password.submitting = true
    try {
      await resetPassword(account, code, password.newPassword)
      notice.value = '密码已修改，所有设备已退出，请重新登录'
      password.code = ''
      password.newPassword = ''
      password.codeSent = false
    } catch (e) {
      error.value = messageOf(e, '修改失败')
    } finally {
      password.submitting = false
    }
  }

  return {
    devices,
    thisDeviceId,
    removingId,
    signingOut,
    error,
    notice,
    password,
    status,
    refreshing,
    unavailable,
    rows,
    sendLabel,
    loadStatus,
    refused,
    discarding,
    discard,
    remove,
    signOutEverywhere,
    sendCode,
    changePassword,
  }
}
