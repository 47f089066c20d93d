// Rates as whole percents. Dividing first in floating point loses exact halves (23 / 40 * 100 is
// 57.49999…), so the rounding is done on whole numbers: round(100 part / whole) = floor((200 part + whole) / 2 whole).

/** part / whole as a whole percent, halves up; 0 when there is nothing to count. */
export function percentHalfUp(part: number, whole: number): number {
  if (!(whole > 0)) return 0
  return Math.floor((200 * part + whole) / (2 * whole))
}
