// Kept points that follow the rows of local writes answer exactly what the full rebuild answers: over
// random histories long enough to fold their oldest entries into one sum, and random writes of every
// kind (ticks and unticks of past and current weeks, stored movements, rows that stand in for derived
// entries, lessons, other children's rows). A change that cannot be followed falls back to the rebuild.
import { describe, expect, it } from 'vitest'
import { addDays } from '@/core/dates'
import type { RowChange } from '@/core/data/store'
import { fullLedger, pointsViewOf, type ChildRows, type LedgerRow } from '@/core/data/repo/pointsRules'
import { followChanges, keptView, rebuiltPoints, type KeptPoints, type PointsLookup } from '@/core/data/repo/pointsSummaryRules'
import type { CompletionRow, LessonRow, WeekPlanRow } from '@/core/data/repo/weeksRules'
import { seeded } from '../seeded'

const TODAY = '2025-03-12'
const NOW = '2025-03-12T02:00:00.000Z'
const THIS_MONDAY = '2025-03-10'

type Random = ReturnType<typeof seeded>

type Table = 'week_plan' | 'lesson' | 'lesson_completion' | 'points_ledger' | 'promise'
type Rows = Record<Table, Map<string, Record<string, unknown>>>

const pad = (n: number) => String(n).padStart(4, '0')
const ordered = <T>(table: Map<string, Record<string, unknown>>) => [...table.values()].sort((a, b) => (String(a.id) < String(b.id) ? -1 : 1)) as T[]

/** What the repository reads for one child's points, in the store's id order. */
function childRows(rows: Rows, child: string): ChildRows {
  const lessons = ordered<LessonRow>(rows.lesson).filter((l) => l.child_id === child)
  const ids = new Set(lessons.map((l) => l.id))
  return {
    plans: ordered<WeekPlanRow>(rows.week_plan).filter((p) => p.child_id === child && p.status === 'active'),
    lessons,
    completions: ordered<CompletionRow>(rows.lesson_completion).filter((c) => ids.has(c.lesson_id)),
    ledger: ordered<LedgerRow>(rows.points_ledger).filter((r) => r.child_id === child),
  }
}

function lookupOf(rows: Rows): PointsLookup {
  return {
    lesson: async (id) => rows.lesson.get(id) as LessonRow | undefined,
    plan: async (id) => rows.week_plan.get(id) as WeekPlanRow | undefined,
    planLessons: async (planId) => ordered<LessonRow>(rows.lesson).filter((l) => l.week_plan_id === planId),
    completionsOf: async (ids) => ordered<CompletionRow>(rows.lesson_completion).filter((c) => ids.includes(c.lesson_id)),
  }
}

/** A moment in the week of `monday`, or one of a few fixed moments so that some entries share one. */
function momentIn(rnd: Random, monday: string) {
  if (rnd.next() < 0.1) return rnd.pick(['2025-03-11T01:00:00.000Z', `${monday}T03:00:00.000Z`, `${addDays(monday, 7)}T00:00:00`])
  return `${addDays(monday, rnd.int(7))}T${String(rnd.int(24)).padStart(2, '0')}:${String(rnd.int(60)).padStart(2, '0')}:00.000Z`
}

function randomHistory(rnd: Random): { rows: Rows; counter: { n: number } } {
  const rows: Rows = { week_plan: new Map(), lesson: new Map(), lesson_completion: new Map(), points_ledger: new Map(), promise: new Map() }
  const counter = { n: 0 }
  // half of the histories are long enough that their oldest entries are kept as one sum
  const weeks = rnd.next() < 0.5 ? rnd.int(10) + 1 : rnd.int(40) + 40
  for (const child of ['a', 'b']) {
    for (let w = weeks; w >= 0; w--) {
      if (rnd.next() < 0.15) continue // a week that only inherits
      const monday = addDays(THIS_MONDAY, -7 * w)
      // now and then two plans of one week, or one that is not active
      for (let copy = rnd.next() < 0.05 ? 2 : 1; copy > 0; copy--) {
        const planId = `p-${pad(++counter.n)}`
        rows.week_plan.set(planId, { id: planId, child_id: child, week_start_date: monday, status: rnd.next() < 0.05 ? 'archived' : 'active' })
        for (let i = rnd.int(7); i > 0; i--) {
          const lessonId = `l-${pad(++counter.n)}`
          const owner = rnd.next() < 0.03 ? 'b' : child
          rows.lesson.set(lessonId, { id: lessonId, week_plan_id: planId, child_id: owner, course_name: rnd.pick(['数学', '语文']), points: rnd.int(6) })
          for (let done = rnd.next() < 0.1 ? 2 : rnd.next() < 0.6 ? 1 : 0; done > 0; done--) {
            const id = `c-${pad(++counter.n)}`
            rows.lesson_completion.set(id, { id, lesson_id: lessonId, completed_at: momentIn(rnd, monday), source: 'manual' })
          }
        }
      }
    }
    for (let i = rnd.int(12); i > 0; i--) {
      const row = ledgerRow(rnd, counter, child, rows)
      rows.points_ledger.set(row.id, row)
    }
  }
  // now and then a completion without a time, which the clock dates
  const completions = [...rows.lesson_completion.values()]
  if (completions.length > 0 && rnd.next() < 0.05) rnd.pick(completions).completed_at = ''
  return { rows, counter }
}

function ledgerRow(rnd: Random, counter: { n: number }, child: string, rows: Rows): LedgerRow {
  const id = `m-${pad(++counter.n)}`
  const monday = addDays(THIS_MONDAY, -7 * rnd.int(8))
  const kind = rnd.int(20)
  const base = { id, child_id: child, note: null, created_at: momentIn(rnd, monday), source_table: null, source_id: null }
  if (kind === 0) {
    // a stored earning from the server names a completion or a lesson
    const named = rnd.pick([...rows.lesson_completion.keys(), ...rows.lesson.keys(), 'nothing'])
    return { ...base, entry_type: 'lesson_earn', delta: 2, source_id: named }
  }
  if (kind === 1) return { ...base, entry_type: 'achievement', delta: 7, source_id: `achievement:${child}:${monday}` }
  const entryType = rnd.pick(['manual_add', 'manual_sub', 'redemption', 'promise_reward'])
  const delta = entryType === 'manual_add' || entryType === 'promise_reward' ? rnd.int(20) : -rnd.int(20)
  return { ...base, entry_type: entryType, delta, source_id: entryType === 'redemption' ? `redeem:${id}` : null }
}

/** One local write: the rows it changes, applied to `rows`. */
function randomWrite(rnd: Random, rows: Rows, counter: { n: number }): RowChange[] {
  const changes: RowChange[] = []
  const write = (store: Table, before: Record<string, unknown> | undefined, after: Record<string, unknown> | null) => {
    if (after) rows[store].set(String(after.id), after)
    else if (before) rows[store].delete(String(before.id))
    changes.push({ store, before: (before ?? null) as RowChange['before'], after: after as RowChange['after'] })
  }
  const action = rnd.int(20)
  const lessons = [...rows.lesson.values()]
  const completions = [...rows.lesson_completion.values()]
  const ledger = [...rows.points_ledger.values()]
  if (action < 8 && lessons.length > 0) {
    // a tick (now, or backdated into an older week) under the id the lesson gives its completion, or
    // the untick of a done lesson, which removes every completion naming it
    const lesson = rnd.next() < 0.7 ? rnd.pick(lessons) : rnd.pick(lessons.slice(-10))
    const naming = completions.filter((c) => c.lesson_id === lesson.id)
    const at = rnd.next() < 0.5 ? NOW : momentIn(rnd, addDays(THIS_MONDAY, -7 * rnd.int(10)))
    if (naming.length > 0) for (const c of naming) write('lesson_completion', c, null)
    else write('lesson_completion', undefined, { id: `c-of-${lesson.id}`, lesson_id: lesson.id, completed_at: rnd.next() < 0.005 ? '' : at, source: 'manual' })
  } else if (action < 13 && completions.length > 0) {
    const completion = rnd.next() < 0.5 ? rnd.pick(completions) : rnd.pick(completions.slice(-5))
    write('lesson_completion', completion, null)
  } else if (action < 16) {
    write('points_ledger', undefined, {
      ...ledgerRow(rnd, counter, rnd.next() < 0.8 ? 'a' : 'b', rows),
      created_at: rnd.next() < 0.5 ? NOW : momentIn(rnd, THIS_MONDAY),
    })
  } else if (action === 16 && ledger.length > 0) {
    const row = rnd.pick(ledger)
    write('points_ledger', row, rnd.next() < 0.5 ? null : { ...row, delta: Number(row.delta) + 1 })
  } else if (action === 17 && lessons.length > 0) {
    const lesson = rnd.pick(lessons)
    write('lesson', lesson, { ...lesson, points: rnd.int(6) })
  } else if (action === 18) {
    const id = `pr-${pad(++counter.n)}`
    write('promise', undefined, { id, child_id: 'a', title: '读书' })
  } else if (completions.length > 0) {
    // the same row written twice in one write: ticked again after an untick
    const completion = rnd.pick(completions)
    write('lesson_completion', completion, null)
    write('lesson_completion', undefined, { ...completion, completed_at: NOW })
  }
  return changes
}

describe('kept points following local writes', () => {
  it('equal the full rebuild over 300 random histories and writes, most of them followed', async () => {
    let followed = 0
    let rebuilt = 0
    let folded = 0
    for (let seed = 1; seed <= 300; seed++) {
      const rnd = seeded(seed)
      const { rows, counter } = randomHistory(rnd)
      const expected = () => pointsViewOf('a', fullLedger('a', childRows(rows, 'a'), TODAY, NOW))
      let kept: KeptPoints | null = rebuiltPoints('a', childRows(rows, 'a'), TODAY, NOW).kept
      for (let read = 0; read < 12; read++) {
        const changes: RowChange[] = []
        for (let w = rnd.int(3) + 1; w > 0; w--) changes.push(...randomWrite(rnd, rows, counter))
        // The kept points come back from the store as a copy.
        const next = kept ? await followChanges('a', structuredClone(kept), changes, lookupOf(rows)) : null
        if (next) {
          followed++
          if (next.older > 0) folded++
          expect(keptView('a', next), `seed ${seed} read ${read}`).toEqual(expected())
          kept = next
        } else {
          rebuilt++
          kept = rebuiltPoints('a', childRows(rows, 'a'), TODAY, NOW).kept
        }
      }
    }
    expect(followed).toBeGreaterThan(2 * rebuilt)
    expect(folded).toBeGreaterThan(followed / 10)
  })

  it('keep nothing while an entry is dated by the clock, and follow nothing inexact', async () => {
    const plan: WeekPlanRow = { id: 'p1', child_id: 'a', week_start_date: '2025-03-03', status: 'active' }
    const lesson = { id: 'l1', week_plan_id: 'p1', child_id: 'a', course_name: '数学', points: 2 } as unknown as LessonRow
    const undated: ChildRows = {
      plans: [plan],
      lessons: [lesson],
      completions: [{ id: 'c1', lesson_id: 'l1', completed_at: '', source: 'manual' }],
      ledger: [],
    }
    expect(rebuiltPoints('a', undated, TODAY, NOW).kept).toBeNull()

    const half = { id: 'm1', child_id: 'a', entry_type: 'manual_add', delta: 0.5, note: null, created_at: NOW, source_table: null, source_id: null }
    const inexact = rebuiltPoints('a', { plans: [plan], lessons: [lesson], completions: [], ledger: [half] }, TODAY, NOW).kept!
    const tick: RowChange = {
      store: 'lesson_completion',
      before: null,
      after: { id: 'c2', lesson_id: 'l1', completed_at: NOW } as unknown as RowChange['after'],
    }
    const rows: Rows = {
      week_plan: new Map([['p1', plan]]),
      lesson: new Map([['l1', lesson]]),
      lesson_completion: new Map(),
      points_ledger: new Map(),
      promise: new Map(),
    }
    expect(await followChanges('a', inexact, [tick], lookupOf(rows))).toBeNull()
  })

  it('rebuild once unticks leave less than a page of kept entries above the sum', async () => {
    const ledger: LedgerRow[] = Array.from({ length: 130 }, (_, i) => ({
      id: `m-${pad(i)}`,
      child_id: 'a',
      entry_type: 'manual_add',
      delta: 1,
      note: null,
      created_at: `2025-03-0${1 + Math.floor(i / 20)}T00:00:00.000Z`,
      source_table: null,
      source_id: null,
    }))
    const kept = rebuiltPoints('a', { plans: [], lessons: [], completions: [], ledger }, TODAY, NOW).kept!
    const rows: Rows = { week_plan: new Map(), lesson: new Map(), lesson_completion: new Map(), points_ledger: new Map(), promise: new Map() }
    const removals = (n: number): RowChange[] =>
      ledger.slice(-n).map((row) => ({ store: 'points_ledger', before: row as unknown as RowChange['before'], after: null }))
    const fifty = await followChanges('a', kept, removals(50), lookupOf(rows))
    expect(fifty && keptView('a', fifty)).toEqual(
      pointsViewOf('a', fullLedger('a', { plans: [], lessons: [], completions: [], ledger: ledger.slice(0, 80) }, TODAY, NOW)),
    )
    expect(await followChanges('a', kept, removals(51), lookupOf(rows))).toBeNull()
  })
})
