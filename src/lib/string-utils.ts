/**
 * Formats a playback position as "MM:SS". Rounds to the nearest second (halves
 * up) before splitting, so 59.5 s reads 01:00 rather than 00:60. Minutes have no
 * upper bound and no hour part: 6000 s is 100:00.
 */
export function formatTime(seconds: number): string {
  const total = Math.round(seconds)
  const minutes = Math.floor(total / 60)
  const rest = total % 60
  return `${String(minutes).padStart(2, '0')}:${String(rest).padStart(2, '0')}`
}
