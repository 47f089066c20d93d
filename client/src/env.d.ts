/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The built-in API base for the shell when it answers none; an https URL ending in /api/v1. */
  readonly VITE_DEFAULT_API_BASE: string
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
