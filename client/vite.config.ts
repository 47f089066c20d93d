import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Relative asset paths so that one build works at the site root, under /app/ and inside the shell.
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
  },
})
