import { describe, expect, it } from 'vitest'
import { signInFormError, reasonNotice, redirectTarget, deviceName, type SignInFields } from '@/pages/auth/signInForm'
import { codeButtonLabel } from '@/pages/auth/codeButton'
import { normalizeServerAddress, readServerAddress, shownServerAddress } from '@/core/data/apiBase'

const valid: SignInFields = {
  account: '小明_01',
  password: 'secret1',
  email: 'a@example.com',
  emailCode: '123456',
  phone: '13800000000',
  passwordConfirm: 'secret1',
  pin: '1234',
  pinConfirm: '1234',
}

describe('sign-in validations', () => {
  // Each row breaks one more rule than the one before is fixed, so the order of the checks shows.
  it.each<[string, Partial<SignInFields>, string | null]>([
    ['all good', {}, null],
    ['no account', { account: '', password: '' }, '请输入账号'],
    ['no password', { password: '', email: '' }, '请输入密码'],
    ['five-character password', { password: '12345', passwordConfirm: '12345', account: 'a' }, '密码至少 6 位'],
    ['three emoji are three characters', { password: '😀😀😀', passwordConfirm: '😀😀😀' }, '密码至少 6 位'],
    ['six characters', { password: '六个字的密码', passwordConfirm: '六个字的密码' }, null],
    ['one-character name', { account: 'a', email: '' }, '用户名只能包含中文、英文字母、数字和下划线'],
    ['hyphen in name', { account: 'ab-c' }, '用户名只能包含中文、英文字母、数字和下划线'],
    ['51-character name', { account: 'a'.repeat(51) }, '用户名只能包含中文、英文字母、数字和下划线'],
    ['50-character name', { account: 'a'.repeat(50) }, null],
    ['no e-mail', { email: '', emailCode: '' }, '请填写邮箱'],
    ['e-mail without a dotted domain', { email: 'a@example', emailCode: '' }, '邮箱格式不正确'],
    ['e-mail with two @', { email: 'a@b@example.com' }, '邮箱格式不正确'],
    ['e-mail with a blank', { email: 'a b@example.com' }, '邮箱格式不正确'],
    ['e-mail without a name', { email: '@example.com' }, '邮箱格式不正确'],
    ['e-mail ending in a dot', { email: 'a@example.' }, '邮箱格式不正确'],
    ['e-mail of CJK characters', { email: '妈妈@example.com' }, '邮箱格式不正确'],
    ['a plus in the e-mail', { email: 'mama+tv@example.co.uk' }, null],
    ['no code', { emailCode: '', phone: '' }, '请输入邮箱验证码'],
    ['no phone', { phone: '', passwordConfirm: 'x' }, '请填写手机号'],
    ['passwords differ', { passwordConfirm: 'secret2', pin: 'x' }, '两次输入的密码不一致'],
    ['PIN with a letter', { pin: '12a4', pinConfirm: '0000' }, '家长码必须是 4 位数字'],
    ['PIN of three digits', { pin: '123', pinConfirm: '123' }, '家长码必须是 4 位数字'],
    ['PINs differ', { pinConfirm: '4321' }, '两次家长码不一致'],
  ])('registration: %s', (_name, change, expected) => {
    expect(signInFormError('register', { ...valid, ...change })).toBe(expected)
  })

  it('sign-in mode checks only the account and password', () => {
    const loose = { ...valid, account: 'a-b@example.com', email: '', pin: '' }
    expect(signInFormError('signin', loose)).toBeNull()
    expect(signInFormError('signin', { ...loose, account: '' })).toBe('请输入账号')
    expect(signInFormError('signin', { ...loose, password: '' })).toBe('请输入密码')
    expect(signInFormError('signin', { ...loose, password: '12345' })).toBe('密码至少 6 位')
  })
})

describe('code button labels', () => {
  it.each([
    [{ remaining: 60, sending: false, sentOnce: true }, '60s'],
    [{ remaining: 1, sending: true, sentOnce: true }, '1s'],
    [{ remaining: 0, sending: true, sentOnce: true }, '发送中…'],
    [{ remaining: 0, sending: false, sentOnce: true }, '重新发送'],
    [{ remaining: 0, sending: false, sentOnce: false }, '获取验证码'],
  ])('%j', (state, label) => {
    expect(codeButtonLabel(state, '获取验证码')).toBe(label)
  })
})

describe('server address', () => {
  it.each([
    ['https://h:8443', 'https://h:8443/api/v1'],
    ['https://h:8443/', 'https://h:8443/api/v1'],
    ['https://h:8443///', 'https://h:8443/api/v1'],
    ['  https://h/api/v1/ ', 'https://h/api/v1'],
    ['https://h/api/v1', 'https://h/api/v1'],
    ['', null],
    ['  / ', null],
  ])('%j is stored as %j', (input, stored) => {
    expect(normalizeServerAddress(input)).toBe(stored)
  })

  const invalid = '服务器地址无效，请填写如 https://主机:端口 的地址'
  it.each([
    ['192.168.1.5:8787', { base: 'http://192.168.1.5:8787/api/v1', unencrypted: false }],
    ['localhost:8787/', { base: 'http://localhost:8787/api/v1', unencrypted: false }],
    ['[::1]:8787', { base: 'http://[::1]:8787/api/v1', unencrypted: false }],
    ['nas.local:8787', { base: 'http://nas.local:8787/api/v1', unencrypted: false }],
    ['172.20.0.9', { base: 'http://172.20.0.9/api/v1', unencrypted: false }],
    ['api.example.com', { base: 'https://api.example.com/api/v1', unencrypted: false }],
    ['172.32.0.9:8787', { base: 'https://172.32.0.9:8787/api/v1', unencrypted: false }],
    ['http://api.example.com/api/v1', { base: 'http://api.example.com/api/v1', unencrypted: true }],
    ['http://8.8.8.8:80', { base: 'http://8.8.8.8:80/api/v1', unencrypted: true }],
    ['http://10.0.0.2:8787', { base: 'http://10.0.0.2:8787/api/v1', unencrypted: false }],
    ['HTTPS://H.example', { base: 'HTTPS://H.example/api/v1', unencrypted: false }],
    ['', { base: null, unencrypted: false }],
    ['ftp://h.example', { refused: '服务器地址需以 http:// 或 https:// 开头' }],
    ['https://', { refused: invalid }],
    ['https://h.example/api/v1?x=1', { refused: invalid }],
    ['https://mama:secret@h.example', { refused: invalid }],
    ['my server', { refused: invalid }],
  ])('%j is read as %j', (input, read) => {
    expect(readServerAddress(input)).toEqual(read)
  })

  it.each([
    ['https://h:8443/api/v1', 'h:8443'],
    ['http://127.0.0.1:8787/api/v1', '127.0.0.1:8787'],
    ['h/other', 'h/other'],
    ['', ''],
  ])('%j is shown as %j', (base, shown) => {
    expect(shownServerAddress(base)).toBe(shown)
  })
})

describe('notice, redirect and device name', () => {
  it.each([
    ['expired', '', '登录已过期，请重新登录'],
    ['disabled', '', '账号已被禁用，请联系管理人员'],
    ['disabled', 'boss@example.com', '账号已被禁用，请联系管理人员：boss@example.com'],
    ['other', 'boss@example.com', ''],
    [undefined, '', ''],
  ])('reason %j', (reason, email, notice) => {
    expect(reasonNotice(reason, email)).toBe(notice)
  })

  it.each([
    [undefined, '/'],
    ['', '/'],
    ['/points', '/points'],
    ['/stats?range=week#top', '/stats?range=week#top'],
    [['/points', '/x'], '/points'],
    ['//evil.example/x', '/'],
    ['https://evil.example/', '/'],
  ])('redirect %j goes to %j', (redirect, target) => {
    expect(redirectTarget(redirect)).toBe(target)
  })

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 Safari/537.36', 'Chrome 浏览器'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0', 'Edge 浏览器'],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0', 'Firefox 浏览器'],
    [
      'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1',
      'Safari 浏览器',
    ],
    ['Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36 OPR/80.0', 'Opera 浏览器'],
    ['', '浏览器'],
  ])('a browser with the user agent %j names itself %s', (userAgent, name) => {
    expect(deviceName(userAgent)).toBe(name)
  })
})
