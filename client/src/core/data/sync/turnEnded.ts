// Modules above the sync engine hear when a sync turn has ended, so that what they derive from the
// synced rows (the reminder plan) follows without the engine knowing them.
import { announcer } from '../../announcer'

const turnEnded = announcer('sync turn ended')

export const onSyncTurnEnded = turnEnded.listen
export const announceSyncTurnEnded = turnEnded.announce
