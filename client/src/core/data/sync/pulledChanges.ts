// Screens that show synced rows hear when a pull stored other devices' changes, so what they show is
// never older than one sync turn.
import { announcer } from '../../announcer'

const pulled = announcer<[entityTypes: ReadonlySet<string>]>('pulled changes')

/** Answers the unsubscribe. */
export const onPulledChanges = pulled.listen

export function announcePulledChanges(entityTypes: ReadonlySet<string>): void {
  if (entityTypes.size > 0) pulled.announce(entityTypes)
}
