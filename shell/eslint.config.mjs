// The shell's JavaScript follows the web UI's lint rules; the lint runs from client/, where its packages live.
export { default } from '../client/eslint.config.js'
