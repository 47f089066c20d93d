// The editor's save: the edit copy goes to the week it was taken from, and a week whose share is in a
// competition asks first when the save would take it out.
import { ref, type Ref } from 'vue'
import { droppedAs } from '@/core/dropped'
import { isoWeek } from '@/core/dates'
import { putWeekPlan } from '@/core/data/repo'
import { markWeekPlanSaved } from '@/core/reminders'
import { startNotificationPlanRebuildAfterPush } from '@/core/reminders/rebuild'
import { getPlanMarketStatus } from '@/core/endpoints/market'
import { clashingLessons, clashKey, saveErrorText, saveLeavesCompetition, weekInput } from './scheduleRules'
import type { WeekEditor } from './useWeekEditor'
import { parseDate, type WeekNavigation } from './useWeekNavigation'

interface SaveNeeds {
  editor: Pick<WeekEditor, 'editCopy' | 'clashKeys' | 'editTarget' | 'dirty' | 'savesInto'>
  week: Pick<WeekNavigation, 'showSaved'>
  error: Ref<string>
  /** Closes the editor (and this gate) once the week is saved. */
  endEditing: () => void
}

export function useSaveWithCompetitionGate({ editor, week, error, endEditing }: SaveNeeds) {
  const { editCopy, clashKeys, editTarget, dirty, savesInto } = editor
  const saving = ref(false)
  // open when a save would take the week out of its share's competition
  const competitionGate = ref(false)

  /** The editor's save: a week in a competition whose content changed asks in the gate first. */
  async function save(): Promise<void> {
    const target = editTarget.value
    if (!savesInto(target) || saving.value) return
    if (target.planId && dirty.value) {
      saving.value = true
      // An unknown or failed status never holds a save back.
      const status = await getPlanMarketStatus(target.planId).catch(droppedAs('schedule: market status', null))
      saving.value = false
      if (!savesInto(target)) return
      if (saveLeavesCompetition(status, dirty.value)) {
        competitionGate.value = true
        return
      }
    }
    await writeWeek()
  }

  /** The gate's "继续保存并退赛": saves without asking the status again. */
  async function saveLeavingCompetition(): Promise<void> {
    competitionGate.value = false
    await writeWeek()
  }

  async function writeWeek(): Promise<void> {
    const target = editTarget.value
    if (!savesInto(target)) return
    saving.value = true
    error.value = ''
    try {
      const saved = await putWeekPlan(target.childId, isoWeek(parseDate(target.monday)), weekInput(editCopy.value))
      week.showSaved(saved)
      endEditing()
      markWeekPlanSaved()
      startNotificationPlanRebuildAfterPush()
    } catch (e) {
      const clashing = clashingLessons(editCopy.value)
      clashKeys.value = new Set(clashing.map(clashKey))
      error.value = saveErrorText(e, clashing, target.monday)
    } finally {
      saving.value = false
    }
  }

  return { saving, competitionGate, save, saveLeavingCompetition }
}
