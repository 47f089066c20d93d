// The course form's Bilibili recommendation: the curated series that match a course name, and the
// one chosen to link with the course.
import { ref } from 'vue'
import { messageOf } from '@/core/apiError'
import { recommendSeries, type SeriesItem } from '@/core/endpoints/series'

export interface ChosenSeries {
  url: string
  title: string
}

export function useSeriesRecommendation(onError: (text: string) => void) {
  const series = ref<SeriesItem[]>([])
  const chosenUrl = ref('')

  async function recommend(courseName: string) {
    onError('')
    const name = courseName.trim()
    if (!name) return onError('先填写课程名称')
    try {
      series.value = await recommendSeries(name)
      chosenUrl.value = ''
      if (series.value.length === 0) onError('暂时没有匹配的已审核 B 站系列')
    } catch (e) {
      onError(messageOf(e, 'B 站推荐加载失败'))
    }
  }

  function chosen(): ChosenSeries | null {
    if (!chosenUrl.value) return null
    const item = series.value.find((s) => s.url === chosenUrl.value)
    return { url: chosenUrl.value, title: item?.title ?? '' }
  }

  return { series, chosenUrl, recommend, chosen }
}
