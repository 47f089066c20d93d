export async function syncOnce(): Promise<void> {}
