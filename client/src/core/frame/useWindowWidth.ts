// The window's width as a ref that follows resizes while the calling component is mounted.
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

/** `fallback` stands in where the window reports no width (a test document, a window not laid out yet). */
export function useWindowWidth(fallback = 0): Ref<number> {
  const read = () => (typeof window !== 'undefined' && window.innerWidth ? window.innerWidth : fallback)
  const width = ref(read())
  const onResize = () => {
    width.value = read()
  }
  onMounted(() => {
    onResize()
    window.addEventListener('resize', onResize)
  })
  onBeforeUnmount(() => window.removeEventListener('resize', onResize))
  return width
}
