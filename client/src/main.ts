import '@/styles/global.css'
import { startApp } from '@/app/startApp'
import { installReminders } from '@/core/reminders/frame/install'

installReminders()
void startApp()
