// One daily AI quota for the whole web UI: every page that shows it shows the same value.
import { ref, type Ref } from 'vue'
import { fetchAiQuota, type AiQuota } from '@/core/endpoints/ai'

const quota: Ref<AiQuota | null> = ref(null)

/** A failed refresh keeps what was shown before. */
async function refresh(): Promise<AiQuota> {
  const answer = await fetchAiQuota()
  quota.value = answer
  return answer
}

export function useAiQuota() {
  return { quota, refresh }
}
