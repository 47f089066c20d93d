// What a request or the sync work of a session that has ended meets: its answer is for nobody now.
/** A request or sync work of a session that has ended (or passed to another user) while it ran. */
export class SessionChanged extends Error {
  constructor() {
    super('the session changed while its request ran')
    this.name = 'SessionChanged'
  }
}
