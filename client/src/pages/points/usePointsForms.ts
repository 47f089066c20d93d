// The points page's two forms: a parent's adjustment of the current child's balance, and a redemption
// checked against what is available. Each reloads the page once the store took it.
import { reactive, type ComputedRef, type Ref } from 'vue'
import { messageOf } from '@/core/apiError'
import type { ChildRow } from '@/core/data/repo/children'
import { adjustPoints, redeemPoints } from '@/core/data/repo/points'
import type { PointsView } from '@/core/data/repo/pointsRules'
import { adjustDelta, redeemAmount } from './pointsTexts'

interface FormNeeds {
  current: ComputedRef<ChildRow | null>
  info: Ref<PointsView | null>
  reload: () => Promise<void>
  reloadRedemptions: () => Promise<void>
}

export function usePointsForms({ current, info, reload, reloadRedemptions }: FormNeeds) {
  const adjust = reactive({ sign: 'add' as 'add' | 'sub', value: '' as string | number, note: '', error: '', busy: false })
  const redeem = reactive({ points: '' as string | number, note: '', error: '', success: '', busy: false })

  async function submitAdjust() {
    const child = current.value
    if (adjust.busy || !child) return
    adjust.error = ''
    const checked = adjustDelta(adjust.sign, adjust.value, adjust.note)
    if ('error' in checked) {
      adjust.error = checked.error
      return
    }
    adjust.busy = true
    try {
      await adjustPoints(child.id, { delta: checked.delta, note: adjust.note.trim() })
      adjust.value = ''
      adjust.note = ''
      await reload()
    } catch (e) {
      adjust.error = messageOf(e, '提交失败')
    } finally {
      adjust.busy = false
    }
  }

  async function submitRedeem() {
    const child = current.value
    if (redeem.busy || !child || !info.value) return
    redeem.error = ''
    redeem.success = ''
    const checked = redeemAmount(redeem.points, info.value.available, redeem.note)
    if ('error' in checked) {
      redeem.error = checked.error
      return
    }
    redeem.busy = true
    try {
      const note = redeem.note.trim()
      await redeemPoints(child.id, { points: checked.points, note: note === '' ? null : note })
      redeem.points = ''
      redeem.note = ''
      redeem.success = '兑换成功'
      await reload()
      await reloadRedemptions()
    } catch (e) {
      redeem.error = messageOf(e, '兑换失败')
    } finally {
      redeem.busy = false
    }
  }

  return { adjust, redeem, submitAdjust, submitRedeem }
}
