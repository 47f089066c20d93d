// The one current-child selection of the page, shared by every screen with a child picker.
import { computed, ref } from 'vue'
import { listChildren, type ChildRow } from './children'

const CURRENT_KEY = 'tarnoveli_current_child'

function storedId(): string {
  try {
    return localStorage.getItem(CURRENT_KEY) ?? ''
  } catch {
    return ''
  }
}

function storeId(id: string): void {
  try {
    localStorage.setItem(CURRENT_KEY, id)
  } catch {
    // the selection still holds for this page life
  }
}

const children = ref<ChildRow[]>([])
const currentId = ref(storedId())
const loaded = ref(false)
const current = computed(() => children.value.find((child) => child.id === currentId.value) ?? children.value[0] ?? null)

async function load(force = false): Promise<void> {
  if (loaded.value && !force) return
  children.value = await listChildren()
  loaded.value = true
  if (!children.value.some((child) => child.id === currentId.value)) select(children.value[0]?.id ?? '')
}

function select(id: string): void {
  currentId.value = id
  storeId(id)
}

export function useChildren() {
  return { children, current, currentId, loaded, load, select }
}
