// A row and its queued operation as an older version of the web UI wrote them, before every local
// write kept the field limits: the way a row the server refuses for good still reaches an outbox.
type Store = typeof import('@/core/data/store')

export async function writeAsAnOlderVersion(
  store: Store,
  entity: Parameters<Store['getLocal']>[0],
  row: { id: string } & Record<string, unknown>,
): Promise<void> {
  const database = (await store.ensureLocalDb())!
  const stored = await store.getRawRow<Record<string, unknown>>(entity, row.id)
  const transaction = database.transaction(entity, 'readwrite')
  transaction.objectStore(entity).put({ base_revision: null, server_seq: null, ...stored, ...row, deleted_at: null, dirty: 1 })
  await store.transactionDone(transaction)
  const baseRevision = (stored?.base_revision as number | null | undefined) ?? null
  const { id, ...payload } = { ...stored, ...row }
  for (const field of ['base_revision', 'server_seq', 'deleted_at', 'dirty']) delete (payload as Record<string, unknown>)[field]
  await store.appendOp(database, {
    entity_type: entity,
    entity_id: id,
    action: baseRevision == null ? 'create' : 'update',
    payload,
    base_revision: baseRevision,
  })
}
