// The settings centre in Chromium against the real server: behind the parent PIN; theme and colour
// mode kept across a reload; reminder settings reach the server; protection mode on and off with the
// PIN; an encrypted backup downloaded, the device's data wiped and another device's later edit
// undone by restoring the file, on this device, on the server and on a second device; and the upload
// of all local data with its progress.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { artifactPath, eventually, launchBrowser, startServer } from './lib/harness.mjs'
import { apiCall, pushRows, registerByApi, signInOnPage } from './lib/journeys.mjs'

const server = await startServer()
const browser = await launchBrowser()
const user = { name: 'settings_parent', email: 'settings@example.com', password: 'settings-pass-1', pin: '1357' }
const backupPassword = 'family-backup-1'

/** Runs in the page: empties the given stores of the local database (and the cursor when asked). */
async function wipe(page, stores, resetCursor = false) {
  await page.evaluate(
    ({ stores, resetCursor }) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('tarnoveli-local-v1')
        open.onerror = () => reject(open.error)
        open.onsuccess = () => {
          const db = open.result
          const names = resetCursor ? [...stores, 'meta'] : stores
          const tx = db.transaction(names, 'readwrite')
          for (const name of stores) tx.objectStore(name).clear()
          if (resetCursor) tx.objectStore('meta').put({ key: 'cursor', value: 0 })
          tx.oncomplete = () => {
            db.close()
            resolve()
          }
          tx.onerror = () => reject(tx.error)
        }
      }),
    { stores, resetCursor },
  )
}

async function unlock(page) {
  await page.waitForSelector('[role=dialog] >> text=设置')
  await page.keyboard.type(user.pin)
  await page.click('.pin-primary')
  await page.waitForSelector('text=外观偏好')
}

try {
  const account = await registerByApi(server, { ...user, phone: '13400000000' })
  const child = { id: randomUUID(), name: '小米', sort_no: 0, status: 'active', salutation_preference: 'auto', birth_year: 2017 }
  await pushRows(server, account.access_token, [['child', child]])

  const context = await browser.newContext({ viewport: { width: 1180, height: 1000 }, locale: 'zh-CN', timezoneId: 'Asia/Shanghai', acceptDownloads: true })
  const page = await context.newPage()
  const dialogs = []
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message())
    dialog.accept()
  })
  await page.goto(`${server.origin}/app/login`)
  await signInOnPage(page, user.name, user.password)
  await page.waitForURL(/\/app\/$/)

  // Entry asks for the PIN; cancelling leads home.
  await page.goto(`${server.origin}/app/settings`)
  await page.waitForSelector('[role=dialog] >> text=设置')
  await page.click('.pin-foot')
  await page.waitForURL(/\/app\/$/)
  await page.goto(`${server.origin}/app/settings`)
  await unlock(page)

  // Theme and colour mode: applied at once, saved, kept across a reload.
  await page.click('button.theme >> text=森语晨读')
  await page.click('[aria-label=明暗模式] >> text=深色')
  assert.equal(await page.getAttribute('html', 'data-theme'), 'forest')
  await page.click('text=保存主题偏好')
  await page.waitForSelector('form >> text=已保存')
  await page.reload()
  await page.waitForSelector('text=外观偏好')
  assert.equal(await page.getAttribute('html', 'data-theme'), 'forest')
  assert.equal(await page.getAttribute('html', 'data-color-mode'), 'dark')
  await page.screenshot({ path: artifactPath('settings-dark.png'), fullPage: true })
  await page.click('[aria-label=明暗模式] >> text=浅色')
  await page.click('button.theme >> text=晨光成长手账')
  await page.click('text=保存主题偏好')

  // Reminder settings: a refused range first, then leads that reach the server's preference row.
  await page.fill('input[name=day_start]', '22:00')
  await page.click('text=保存设置')
  await page.waitForSelector('[role=alert] >> text=课表时间轴的开始时间需早于结束时间')
  await page.fill('input[name=day_start]', '07:00')
  await page.fill('input[name=lead-0]', '30')
  await page.click('text=+ 添加提醒')
  await page.fill('input[name=lead-3]', '2')
  await page.click('text=保存设置')
  await page.waitForSelector('.reminder-form >> text=已保存')
  await eventually(
    async () => {
      const feed = await apiCall(server, 'GET', '/sync/changes?cursor=0&limit=500', undefined, account.access_token)
      const pref = feed.items.filter((i) => i.entity_type === 'user_pref').pop()
      return pref && JSON.stringify(pref.payload.remind_leads_minutes) === '[30,5,0,2]' && pref.payload.day_start === '07:00'
    },
    { timeoutMs: 20000, intervalMs: 300 },
  )

  // Protection mode: a wrong PIN is refused; the right one turns it on, then off.
  await page.click('text=开启保护模式')
  await page.fill('input[name=protection-pin]', '0000')
  await page.click('section:has(#protection-title) >> text=确认')
  await page.waitForSelector('section:has(#protection-title) >> text=家长码不正确')
  await page.fill('input[name=protection-pin]', user.pin)
  await page.click('section:has(#protection-title) >> text=确认')
  await page.waitForSelector('section:has(#protection-title) >> text=已开启')
  const deviceId = await page.evaluate(() => localStorage.getItem('tarnoveli_device_id'))
  const stored = await apiCall(server, 'GET', `/protection/config?device_id=${encodeURIComponent(deviceId)}`, undefined, account.access_token)
  assert.equal(stored.enabled, true)
  await page.click('text=关闭保护模式')
  await page.fill('input[name=protection-pin]', user.pin)
  await page.click('section:has(#protection-title) >> text=确认')
  await page.waitForSelector('section:has(#protection-title) >> text=保护模式已关闭')

  // An encrypted backup: a too-short password is refused, then the file downloads.
  await page.fill('input[name=backup-password]', '  abc ')
  await page.click('text=导出备份')
  await page.waitForSelector('[role=alert] >> text=请先设置备份密码，至少 4 位')
  await page.fill('input[name=backup-password]', backupPassword)
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=导出备份')])
  assert.match(download.suggestedFilename(), /^tarnoveli-backup-\d{8}-\d{4}\.json$/)
  const saved = artifactPath('settings-backup-v2.json')
  await download.saveAs(saved)
  const file = JSON.parse(readFileSync(saved, 'utf8'))
  assert.deepEqual(Object.keys(file), ['format', 'version', 'encrypted', 'salt', 'iv', 'data'])

  // Another device renames the child after the backup, and this device loses the family's rows: the
  // restore brings the file's rows back here and over the server's newer copy.
  await pushRows(server, account.access_token, [['child', { ...child, name: '改过的名字' }]], 'device-b')
  await wipe(page, ['child', 'user_pref'])
  await page.setInputFiles('input[name=backup-file]', saved)
  await page.waitForSelector('text=该备份文件已加密，请输入备份密码后确认导入')
  await page.fill('input[name=backup-import-password]', 'wrong-password')
  await page.click('text=确认导入')
  await page.waitForSelector('[role=alert] >> text=备份密码不正确或备份文件已损坏')
  await page.fill('input[name=backup-import-password]', `  ${backupPassword} `)
  await page.click('text=确认导入')
  await page.waitForSelector('.tv-panel >> text=导入完成')
  assert.deepEqual(dialogs, [
    '导入备份会把本机和云端的数据恢复为备份中的内容（备份之后新增的记录会保留），并同步到其他设备；本机尚未同步的更改会先上传。确定继续吗？',
  ])
  await page.screenshot({ path: artifactPath('settings-backup.png'), fullPage: true })
  const onServer = await apiCall(server, 'GET', '/sync/bootstrap', undefined, account.access_token)
  assert.deepEqual(
    onServer.entities.child.items.map((item) => item.payload.name),
    ['小米'],
  )
  await page.goto(`${server.origin}/app/admin?tab=children`)
  await page.waitForSelector('.child-card >> text=小米')
  const other = await browser.newContext({ viewport: { width: 1180, height: 1000 }, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' })
  const otherPage = await other.newPage()
  await otherPage.goto(`${server.origin}/app/login`)
  await signInOnPage(otherPage, user.name, user.password)
  await otherPage.waitForURL(/\/app\/$/)
  await otherPage.waitForSelector('text=小米')
  await other.close()

  // With the cursor at 0 and rows on the device, the settings centre offers the upload once.
  await wipe(page, [], true)
  await page.goto(`${server.origin}/app/settings`)
  await page.waitForSelector('text=同步本机数据')
  await page.screenshot({ path: artifactPath('settings-upload.png') })
  await page.click('text=上传本机数据作为云端主副本')
  await page.waitForSelector(/* the backup card's message line */ 'text=/已上传 \\d+ 条，本机数据已成为云端主副本/')
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnoveli_d004_dismissed')), null)
  await context.close()
} finally {
  await browser.close()
  await server.stop()
}
console.log('settings and backup journey passed')
