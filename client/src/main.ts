import '@/styles/global.css'
import { startApp } from '@/core/frame/startApp'

void startApp()
