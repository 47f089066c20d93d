// Two short sine tones when a reminder falls due, each reminder at most once per page.
import { ref } from 'vue'
import type { Reminder } from './types'

export const reminderSoundEnabled = ref(false)

const chimed = new Set<string>()
let context: AudioContext | null = null

type AudioContextClass = typeof AudioContext

function audioContextClass(): AudioContextClass | null {
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass }
  return w.AudioContext ?? w.webkitAudioContext ?? null
}

function tone(audio: AudioContext, frequency: number, start: number, length: number): void {
  const oscillator = audio.createOscillator()
  const gain = audio.createGain()
  oscillator.type = 'sine'
  oscillator.frequency.value = frequency
  gain.gain.setValueAtTime(0.0001, start)
  gain.gain.exponentialRampToValueAtTime(0.12, start + 0.02)
  gain.gain.exponentialRampToValueAtTime(0.0001, start + length)
  oscillator.connect(gain)
  gain.connect(audio.destination)
  oscillator.start(start)
  oscillator.stop(start + length + 0.05)
}

export function playReminderChime(): void {
  try {
    const Audio = audioContextClass()
    if (!Audio) return
    context ??= new Audio()
    if (context.state === 'suspended') void context.resume().catch(() => {})
    const t = context.currentTime
    tone(context, 880, t, 0.18)
    tone(context, 1318.5, t + 0.12, 0.26)
  } catch {
    // a page without sound simply stays quiet
  }
}

export function chimeDueReminders(reminders: Reminder[]): void {
  if (!reminderSoundEnabled.value) return
  for (const reminder of reminders) {
    const key = reminder.notification_key || `${reminder.lesson_id}:${reminder.remind_at}`
    if (chimed.has(key)) continue
    chimed.add(key)
    playReminderChime()
  }
}
