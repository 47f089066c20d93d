// Greetings shown on the Today page, the welcome preview and the child admin: pure text rules over a
// child row and a moment, so every screen greets a child the same way.

export interface GreetedChild {
  name: string
  birth_year?: number | null
  gender?: string | null
  salutation_preference?: string | null
  custom_salutation?: string | null
}

const NIGHT = '夜深了'

export function hourGreeting(at: Date): string {
  const hour = at.getHours()
  if (hour >= 5 && hour <= 11) return '早上好'
  if (hour >= 12 && hour <= 17) return '下午好'
  if (hour >= 18 && hour <= 21) return '晚上好'
  return NIGHT
}

/** Whole years by calendar year alone; null without a birth year. */
export function childAge(child: Pick<GreetedChild, 'birth_year'>, at: Date): number | null {
  const year = child.birth_year
  if (year == null || !Number.isFinite(Number(year))) return null
  return at.getFullYear() - Number(year)
}

function automaticGreeting(name: string, age: number | null): string {
  if (age != null && age <= 6) return `早安，${name}`
  if (age != null && age <= 12) return `早上好，${name}同学`
  return `早上好，${name}`
}

export function childGreeting(child: GreetedChild, at: Date): string {
  const greeting = hourGreeting(at)
  const night = greeting === NIGHT
  const name = child.name
  const age = childAge(child, at)
  switch (child.salutation_preference ?? 'auto') {
    case 'custom': {
      const custom = (child.custom_salutation ?? '').trim()
      if (custom) return custom
      return automaticGreeting(name, age)
    }
    case 'nickname':
      return `${greeting}，${name}`
    case 'student':
      return night ? `${NIGHT}，${name}` : `${greeting}，${name}同学`
    case 'playful':
      if (!night && age != null && age <= 6) {
        if (child.gender === 'male') return `${greeting}，小王子`
        if (child.gender === 'female') return `${greeting}，小公主`
      }
      return `${greeting}，${name}`
    default:
      return automaticGreeting(name, age)
  }
}

/** The Today page's title for the whole family. */
export function pageGreeting(children: readonly GreetedChild[], at: Date): string {
  const greeting = hourGreeting(at)
  if (children.length === 0) return greeting
  if (children.length === 1) return childGreeting(children[0]!, at)
  return `${greeting}，${children.map((c) => c.name).join('、')}同学`
}
