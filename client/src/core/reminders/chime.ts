// Two short sine tones when a reminder falls due, each reminder once on this device: the reminders
// already chimed are kept across reloads, so a reload does not chime again for what is still due.
import { ref } from 'vue'
import { readStored, writeStored } from '@/core/data/storage'
import { droppedAs, reportDropped } from '@/core/dropped'
import type { Reminder } from '@/core/endpoints/reminders'

export const reminderSoundEnabled = ref(false)
/** The browser holds the sound back until the page is clicked; the frame tells the parent. */
export const chimeBlocked = ref(false)

const CHIMED_KEY = 'tv_chimed_reminders_v1'
// A reminder is due at most until its lesson ends; a day later its key cannot be due again.
const KEEP_MS = 86_400_000

let chimed: Map<string, number> | null = null
let context: AudioContext | null = null

function chimedKeys(): Map<string, number> {
  if (chimed) return chimed
  chimed = new Map()
  try {
    const stored: unknown = JSON.parse(readStored(CHIMED_KEY) ?? '{}')
    const since = Date.now() - KEEP_MS
    for (const [key, at] of Object.entries(stored && typeof stored === 'object' ? stored : {})) {
      if (typeof at === 'number' && at > since) chimed.set(key, at)
    }
  } catch {
    // not a drop: a spoilt list starts this page with none, at worst one chime more
  }
  return chimed
}

function rememberChimed(key: string): void {
  const keys = chimedKeys()
  const now = Date.now()
  keys.set(key, now)
  for (const [old, at] of keys) if (at <= now - KEEP_MS) keys.delete(old)
  // a refused write keeps them for this page only
  writeStored(CHIMED_KEY, JSON.stringify(Object.fromEntries(keys)))
}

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

function resumed(audio: AudioContext): void {
  void audio.resume().then(
    () => {
      chimeBlocked.value = false
    },
    droppedAs('chime: resume', undefined),
  )
}

function unblockOnNextGesture(audio: AudioContext): void {
  const unblock = () => {
    document.removeEventListener('pointerdown', unblock, true)
    document.removeEventListener('keydown', unblock, true)
    resumed(audio)
  }
  document.addEventListener('pointerdown', unblock, true)
  document.addEventListener('keydown', unblock, true)
}

function resume(audio: AudioContext): void {
  resumed(audio)
  // Without a click on the page so far, the browser keeps the context suspended: the tones are lost.
  const activation = (navigator as { userActivation?: { hasBeenActive: boolean } }).userActivation
  if (activation?.hasBeenActive || chimeBlocked.value) return
  chimeBlocked.value = true
  unblockOnNextGesture(audio)
}

export function playReminderChime(): void {
  try {
    const Audio = audioContextClass()
    if (!Audio) return
    context ??= new Audio()
    if (context.state === 'suspended') resume(context)
    const t = context.currentTime
    tone(context, 880, t, 0.18)
    tone(context, 1318.5, t + 0.12, 0.26)
  } catch (error) {
    // a page without sound simply stays quiet
    reportDropped('chime: sound', error)
  }
}

export function chimeDueReminders(reminders: Reminder[]): void {
  if (!reminderSoundEnabled.value) return
  const keys = chimedKeys()
  for (const reminder of reminders) {
    const key = reminder.notification_key || `${reminder.lesson_id}:${reminder.remind_at}`
    if (keys.has(key)) continue
    rememberChimed(key)
    playReminderChime()
  }
}
