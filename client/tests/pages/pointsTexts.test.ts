import { describe, expect, it } from 'vitest'
import { adjustDelta, crownCardText, entryLabel, entryTimeText, redeemAmount, signedText, yuanText } from '@/pages/points/pointsTexts'

describe('points page texts', () => {
  it.each([
    [25, '2.50'],
    [30, '3'],
    [0, '0'],
    [-15, '-1.50'],
    [7, '0.70'],
  ])('%i points are ¥%s', (points, text) => expect(yuanText(points)).toBe(text))

  it.each([
    [0, '+0'],
    [5, '+5'],
    [-3, '-3'],
  ])('delta %i reads %s', (delta, text) => expect(signedText(delta)).toBe(text))

  it('shows entry times in local time without leading zeros on the date', () => {
    const at = new Date(2025, 2, 7, 9, 5)
    expect(entryTimeText(at.toISOString())).toBe('3/7 09:05')
    expect(entryTimeText('')).toBe('')
  })

  it('labels the known kinds and shows any other kind as it is', () => {
    expect(entryLabel('manual_sub')).toBe('手工扣分')
    expect(entryLabel('something_new')).toBe('something_new')
  })

  it.each([
    [0, 0, '今日没有课次'],
    [4, 1, '再完成 3 节，获 +5 积分与王冠'],
    [4, 4, '今日课次已全部完成，王冠待结算'],
    [4, 5, '今日课次已全部完成，王冠待结算'],
  ])('crown card with %i planned and %i done', (planned, done, text) => expect(crownCardText(planned, done)).toBe(text))

  it.each<[string, 'add' | 'sub', string | number, string, unknown]>([
    ['add', 'add', '5', '奖励', { delta: 5 }],
    ['sub', 'sub', 3, '扣分', { delta: -3 }],
    ['no value', 'add', '', '奖励', { error: '请输入大于 0 的分值' }],
    ['zero', 'add', 0, '奖励', { error: '请输入大于 0 的分值' }],
    ['blank note', 'add', 2, '   ', { error: '请填写备注' }],
  ])('adjust form: %s', (_, sign, value, note, result) => expect(adjustDelta(sign, value, note)).toEqual(result))

  it.each<[string | number, unknown]>([
    [100, { points: 100 }],
    [120, { error: '积分不足，最多可兑换 100 积分' }],
    ['', { error: '请输入大于 0 的积分' }],
    [-1, { error: '请输入大于 0 的积分' }],
  ])('redeem form with %j of 100', (value, result) => expect(redeemAmount(value, 100)).toEqual(result))
})
