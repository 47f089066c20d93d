import '@/styles/global.css'
import { startApp } from '@/app/startApp'

void startApp()
