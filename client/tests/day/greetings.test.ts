import { describe, expect, it } from 'vitest'
import { childGreeting, hourGreeting, pageGreeting, type GreetedChild } from '@/core/day/greetings'

const at = (hh: number, mm = 0, year = 2025) => new Date(year, 2, 5, hh, mm)

describe('hourGreeting', () => {
  it.each([
    [4, 59, '夜深了'],
    [5, 0, '早上好'],
    [11, 59, '早上好'],
    [12, 0, '下午好'],
    [17, 59, '下午好'],
    [18, 0, '晚上好'],
    [21, 59, '晚上好'],
    [22, 0, '夜深了'],
    [0, 0, '夜深了'],
  ])('%i:%i -> %s', (hh, mm, text) => {
    expect(hourGreeting(at(hh, mm))).toBe(text)
  })
})

describe('childGreeting', () => {
  const child = (over: Partial<GreetedChild>): GreetedChild => ({ name: '小米', birth_year: null, gender: null, ...over })
  it.each<[string, Partial<GreetedChild>, number, string]>([
    ['custom text', { salutation_preference: 'custom', custom_salutation: '  宝贝加油 ' }, 10, '宝贝加油'],
    ['custom blank falls back to automatic', { salutation_preference: 'custom', custom_salutation: '  ', birth_year: 2013 }, 20, '早上好，小米同学'],
    ['custom absent falls back', { salutation_preference: 'custom', custom_salutation: null }, 20, '早上好，小米'],
    ['nickname afternoon', { salutation_preference: 'nickname' }, 14, '下午好，小米'],
    ['nickname night', { salutation_preference: 'nickname' }, 23, '夜深了，小米'],
    ['student day', { salutation_preference: 'student' }, 19, '晚上好，小米同学'],
    ['student night', { salutation_preference: 'student' }, 2, '夜深了，小米'],
    ['playful boy of 5 in the morning', { salutation_preference: 'playful', gender: 'male', birth_year: 2020 }, 10, '早上好，小王子'],
    ['playful girl of 6', { salutation_preference: 'playful', gender: 'female', birth_year: 2019 }, 13, '下午好，小公主'],
    ['playful boy of 5 at night', { salutation_preference: 'playful', gender: 'male', birth_year: 2020 }, 23, '夜深了，小米'],
    ['playful child of 7', { salutation_preference: 'playful', gender: 'male', birth_year: 2018 }, 10, '早上好，小米'],
    ['playful without gender', { salutation_preference: 'playful', birth_year: 2020 }, 19, '晚上好，小米'],
    ['auto aged 6 in the evening', { salutation_preference: 'auto', birth_year: 2019 }, 20, '早安，小米'],
    ['auto aged 12', { birth_year: 2013 }, 9, '早上好，小米同学'],
    ['auto aged 13', { birth_year: 2012 }, 15, '早上好，小米'],
    ['auto without birth year', { salutation_preference: 'auto' }, 15, '早上好，小米'],
    ['unknown preference is automatic', { salutation_preference: 'formal', birth_year: 2021 }, 15, '早安，小米'],
  ])('%s', (_, over, hour, text) => {
    expect(childGreeting(child(over), at(hour))).toBe(text)
  })
})

describe('pageGreeting', () => {
  it.each<[GreetedChild[], number, string]>([
    [[], 9, '早上好'],
    [[{ name: '小米', salutation_preference: 'nickname' }], 14, '下午好，小米'],
    [[{ name: '小米' }, { name: '豆豆' }], 2, '夜深了，小米、豆豆同学'],
    [[{ name: '小米' }, { name: '豆豆' }, { name: '乐乐' }], 19, '晚上好，小米、豆豆、乐乐同学'],
  ])('%j at %i h', (children, hour, text) => {
    expect(pageGreeting(children, at(hour))).toBe(text)
  })
})
