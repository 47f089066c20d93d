// A child's gender as every screen names it: the welcome page, the administration form and the child
// cards use the same words, so a parent never reads two names for one choice.
export const GENDER_LABELS = { female: '女孩', male: '男孩', other: '其他', prefer_not_to_say: '暂不填写' } as const

export type Gender = keyof typeof GENDER_LABELS

/** The label of a stored gender; nothing for none or for a value no screen offers. */
export const genderLabel = (gender: string | null | undefined): string =>
  gender && Object.hasOwn(GENDER_LABELS, gender) ? GENDER_LABELS[gender as Gender] : ''
