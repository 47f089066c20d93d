// The backup file's cryptography: standard Base64 with padding, PBKDF2-HMAC-SHA-256 key derivation
// and AES-256-GCM with a 128-bit tag appended to the ciphertext, all through Web Crypto.
export const PBKDF2_ITERATIONS = 210_000
export const SALT_BYTES = 16
export const IV_BYTES = 12

// btoa/atob work on byte strings; chunks keep String.fromCharCode's argument list short. Newer web
// views convert natively, which for a large backup is several times faster.
const CHUNK = 0x8000

interface NativeBase64 {
  toBase64?: () => string
}
interface NativeFromBase64 {
  fromBase64?: (text: string) => Uint8Array<ArrayBuffer>
}

export function base64Encode(bytes: Uint8Array): string {
  const native = (bytes as NativeBase64).toBase64
  if (native) return native.call(bytes)
  let binary = ''
  for (let i = 0; i < bytes.length; i += CHUNK) binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK))
  return btoa(binary)
}

/** Throws on text that is not standard Base64. */
export function base64Decode(text: string): Uint8Array<ArrayBuffer> {
  const native = (Uint8Array as NativeFromBase64).fromBase64
  if (native) return native(text)
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

export async function deriveBackupKey(password: string, salt: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey'])
  return crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: PBKDF2_ITERATIONS }, material, { name: 'AES-GCM', length: 256 }, false, [
    'encrypt',
    'decrypt',
  ])
}

export interface Sealed {
  salt: string
  iv: string
  data: string
}

export async function sealText(text: string, password: string): Promise<Sealed> {
  const salt = crypto.getRandomValues(new Uint8Array(SALT_BYTES))
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES))
  const key = await deriveBackupKey(password, salt)
  const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, new TextEncoder().encode(text))
  return { salt: base64Encode(salt), iv: base64Encode(iv), data: base64Encode(new Uint8Array(sealed)) }
}

/** Throws on a wrong password, damaged data or bad Base64. */
export async function openSealed(sealed: Sealed, password: string): Promise<string> {
  const key = await deriveBackupKey(password, base64Decode(sealed.salt))
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: base64Decode(sealed.iv), tagLength: 128 }, key, base64Decode(sealed.data))
  return new TextDecoder('utf-8', { fatal: true }).decode(plain)
}
