/** Page navigation, kept apart so that tests can watch it instead of leaving the page. */
export const pageNavigation = {
  load(url: string): void {
    window.location.assign(url)
  },
  reload(): void {
    window.location.reload()
  },
}
