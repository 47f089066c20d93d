// A seeded simulation of one family on three devices against the real server. Each device runs the
// web UI's own store, sync engine and repository (../devices.ts); a seed draws a history of steps
// (steps.ts: ticks and unticks, roll-forwards of an inherited week, week saves, point adjustments and
// redemptions, promises made and claimed, offline periods, sync turns, a device's page ending and
// opening again on its database, the server killed with SIGKILL while a push's answer is on its way
// and started again on its data, the server's own writes of a market share or an AI draft into a
// week, a push answer held back while another tab of the device pulls past a newer change, restores
// with many changes pending or the push refused, rows the server refuses and their discard) with the
// devices' background pushes racing each other (network.ts). After every device has
// synced, the family's data must be whole and counted once (invariants.ts). A failing history is cut
// down to a shortest one that still fails, replayed on fresh accounts (replay.ts).
export { describeOutcome, simulate, type Outcome, type ServerFactory } from './replay'
