import type { RouteRecordRaw } from 'vue-router'

// Every page is a script of its own, fetched with its route, so the first page waits only for its own
// code. In a browser the nine pages used most are fetched as soon as the first page shows and the
// document has loaded (`warmMainPages`), so they still open without waiting for a download.
const TodayPage = () => import('@/pages/today/TodayPage.vue')
const SchedulePage = () => import('@/pages/schedule/SchedulePage.vue')
const StatsPage = () => import('@/pages/stats/StatsPage.vue')
const PointsPage = () => import('@/pages/points/PointsPage.vue')
const LoginPage = () => import('@/pages/auth/LoginPage.vue')
const WelcomePage = () => import('@/pages/auth/WelcomePage.vue')
const AdminPage = () => import('@/pages/admin/AdminPage.vue')
const SettingsPage = () => import('@/pages/settings/SettingsPage.vue')
const PromisesPage = () => import('@/pages/promises/PromisesPage.vue')

const mainPages = [TodayPage, SchedulePage, StatsPage, PointsPage, LoginPage, WelcomePage, AdminPage, SettingsPage, PromisesPage]

/** Fetches the nine pages used most; a page that fails to load is fetched again at its navigation. */
export function warmMainPages(): Promise<unknown> {
  return Promise.allSettled(mainPages.map((load) => load()))
}

declare module 'vue-router' {
  interface RouteMeta {
    title: string
    /** The route needs a signed-in session. */
    auth: boolean
    /** The route is shown without the navigation frame and passes the guard at once. */
    public: boolean
  }
}

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'today', component: TodayPage, meta: { title: '今日', auth: true, public: false } },
  { path: '/schedule', name: 'schedule', component: SchedulePage, meta: { title: '课表', auth: true, public: false } },
  { path: '/stats', name: 'stats', component: StatsPage, meta: { title: '统计', auth: true, public: false } },
  { path: '/points', name: 'points', component: PointsPage, meta: { title: '积分', auth: true, public: false } },
  { path: '/login', name: 'login', component: LoginPage, meta: { title: '登录', auth: false, public: true } },
  { path: '/welcome', name: 'welcome', component: WelcomePage, meta: { title: '欢迎', auth: true, public: true } },
  { path: '/admin', name: 'admin', component: AdminPage, meta: { title: '管理', auth: true, public: false } },
  { path: '/settings', name: 'settings', component: SettingsPage, meta: { title: '设置', auth: true, public: false } },
  { path: '/promises', name: 'promises', component: PromisesPage, meta: { title: '约定', auth: true, public: false } },
  {
    path: '/account',
    name: 'account',
    component: () => import('@/pages/account/AccountPage.vue'),
    meta: { title: '账号', auth: true, public: false },
  },
  {
    path: '/market',
    name: 'market',
    component: () => import('@/pages/market/MarketPage.vue'),
    meta: { title: '课表市场', auth: true, public: false },
  },
  {
    path: '/market/:id',
    name: 'market-detail',
    component: () => import('@/pages/market/MarketDetailPage.vue'),
    meta: { title: '课表详情', auth: true, public: false },
  },
  {
    path: '/competition/:shareId',
    name: 'competition',
    component: () => import('@/pages/market/CompetitionPage.vue'),
    meta: { title: '课表比赛', auth: true, public: false },
  },
  {
    path: '/ai-schedule',
    name: 'ai-schedule',
    component: () => import('@/pages/ai/AiSchedulePage.vue'),
    meta: { title: 'AI 排课', auth: true, public: false },
  },
  // an address no page has: a page that says so, inside the frame, in place of an empty sheet
  {
    path: '/:unknown(.*)*',
    name: 'not-found',
    component: () => import('@/pages/notFound/NotFoundPage.vue'),
    meta: { title: '页面不存在', auth: true, public: false },
  },
]
