import { benchViteConfig } from '../lib/viteConfig.mjs'

export default benchViteConfig(import.meta.url)
