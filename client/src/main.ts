import '@/styles/global.css'
import { startApp } from '@/app/startApp'
import { installReminders } from '@/core/frame/reminders/install'

installReminders()
void startApp()
