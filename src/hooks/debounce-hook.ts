import { useCallback, useEffect, useRef } from 'react'

/**
 * Returns a function that calls `callback` with its latest arguments once `delayMs` has
 * passed without another call. A call still waiting when the component goes away runs
 * then, so a choice made just before leaving is not lost.
 */
export function useDebouncedCallback<A extends unknown[]>(
  callback: (...args: A) => void,
  delayMs: number,
): (...args: A) => void {
  const latest = useRef(callback)
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; args: A } | null>(null)

  useEffect(() => {
    latest.current = callback
  })

  useEffect(
    () => () => {
      const waiting = pending.current
      if (!waiting) return
      clearTimeout(waiting.timer)
      pending.current = null
      latest.current(...waiting.args)
    },
    [],
  )

  return useCallback(
    (...args: A) => {
      if (pending.current) clearTimeout(pending.current.timer)
      const timer = setTimeout(() => {
        pending.current = null
        latest.current(...args)
      }, delayMs)
      pending.current = { timer, args }
    },
    [delayMs],
  )
}
