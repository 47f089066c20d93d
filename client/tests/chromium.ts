// Debian's Chromium for the suites that measure in a real browser, with the switches the journeys use.
import { chromium } from 'playwright-core'
import chromiumArgs from '../../e2e/lib/chromiumArgs.json'

export const launchChromium = () => chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs })
