// The reminder and crown settings form: its fields from the stored preferences, their checks, and the
// save that also tells the app chrome the sound choice and rebuilds the reminder plan.
import { reactive, ref } from 'vue'
import { messageOf } from '@/core/apiError'
import { eachFrameExtension } from '@/core/frame/extensions'
import { MAX_LEADS, putPrefs, reminderLeads, wholeLeads, type Prefs } from '@/core/data/repo'
import { startNotificationPlanRebuildAfterPush } from '@/core/reminders/rebuild'
import { reminderFormError } from './settingsRules'

export function useReminderForm(prefs: Prefs, onError: (text: string) => void) {
  const form = reactive({
    day_start: prefs.day_start,
    day_end: prefs.day_end,
    sound_enabled: prefs.sound_enabled === true,
    crown_target_rate: prefs.crown_target_rate as number | '',
    crown_day_points: prefs.crown_day_points as number | '',
    crown_week_points: prefs.crown_week_points as number | '',
    crown_month_points: prefs.crown_month_points as number | '',
  })
  const leads = ref<(number | '')[]>(reminderLeads(prefs))
  const saving = ref(false)
  const saved = ref(false)

  async function save() {
    const refusal = reminderFormError({ ...form, leads: leads.value })
    if (refusal) return onError(refusal)
    const sent = wholeLeads(leads.value)
    leads.value = sent
    saved.value = false
    onError('')
    saving.value = true
    try {
      const answer = await putPrefs({
        day_start: form.day_start,
        day_end: form.day_end,
        remind_lead_minutes: sent[0] ?? 0,
        remind_leads_minutes: sent,
        sound_enabled: form.sound_enabled,
        crown_target_rate: Number(form.crown_target_rate),
        crown_day_points: Number(form.crown_day_points) || 0,
        crown_week_points: Number(form.crown_week_points) || 0,
        crown_month_points: Number(form.crown_month_points) || 0,
      })
      form.sound_enabled = answer.sound_enabled === true
      eachFrameExtension((extension) => extension.soundPreference?.(form.sound_enabled))
      startNotificationPlanRebuildAfterPush()
      saved.value = true
    } catch (e) {
      onError(messageOf(e, '保存失败'))
    } finally {
      saving.value = false
    }
  }

  return { form, leads, maxLeads: MAX_LEADS, saving, saved, save }
}
