/** What the backend was last asked to hold for the setting. */
type Sent<T> = { kind: 'nothing' } | { kind: 'value'; value: T } | { kind: 'unknown' }

/** Whether `value` must go out, given what was sent before and what the preferences hold now. */
export function needsSave<T>(value: T, sent: Sent<T>, stored: T | undefined): boolean {
  switch (sent.kind) {
    case 'nothing':
      return value !== stored
    case 'value':
      return value !== sent.value
    case 'unknown':
      return true
  }
}

/**
 * Saves one setting so that the user's last choice is what the backend keeps.
 * One save is on its way at a time, so the backend takes them in the order they
 * were made and their answers come back in that order; a choice made meanwhile
 * waits, replacing any choice already waiting. A choice goes out only when it
 * differs from the last value sent (before any, from the stored value): going
 * back to the stored voice while another is being saved must still be sent.
 */
export function createSettingSaveQueue<T>(
  send: (value: T) => Promise<unknown>,
  stored: () => T | undefined,
): (value: T) => void {
  let sent: Sent<T> = { kind: 'nothing' }
  let busy = false
  let waiting: { value: T } | null = null

  const next = () => {
    if (busy || !waiting) return
    const { value } = waiting
    waiting = null
    if (!needsSave(value, sent, stored())) return
    busy = true
    sent = { kind: 'value', value }
    send(value)
      .catch(() => {
        // The save may or may not have reached the backend; the next choice goes out whatever it is.
        sent = { kind: 'unknown' }
      })
      .finally(() => {
        busy = false
        next()
      })
  }

  return (value) => {
    waiting = { value }
    next()
  }
}
