import { createRouter } from 'vue-router'
import { session } from '@/core/data/session'
import { inShell } from '@/core/shell/shellApi'
import { useChildren } from '@/core/data/repo/useChildren'
import { guardNavigation } from './guard'
import { chooseHistory, createHistory } from './history'
import { routes } from './routes'

export const router = createRouter({
  history: createHistory(chooseHistory(inShell(), window.location.pathname)),
  routes,
})

router.beforeEach((to) =>
  guardNavigation(to, {
    isLoggedIn: () => session.isLoggedIn,
    childCount: async () => {
      const children = useChildren()
      await children.load()
      return children.children.value.length
    },
  }),
)
