// The one current-child selection of the page, shared by every screen with a child picker.
import { computed, ref } from 'vue'
import { readStored, writeStored } from '../storage'
import { listChildren, type ChildRow } from './children'

const CURRENT_KEY = 'tarnoveli_current_child'

const children = ref<ChildRow[]>([])
const currentId = ref(readStored(CURRENT_KEY) ?? '')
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
  writeStored(CURRENT_KEY, id)
}

export function useChildren() {
  return { children, current, currentId, loaded, load, select }
}
